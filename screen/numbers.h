// Numbers typed as text and numbers shown as text, the way every program of
// the suite reads and writes them.
#pragma once

#include <string>
#include <string_view>

namespace screen {

// The value of the longest beginning of `text` (after leading blanks and
// tabs) that reads as a decimal number: an optional sign, digits with an
// optional decimal point, and an optional exponent ("E" or "e", an optional
// sign, digits). 0 when no such beginning exists.
double LeadingNumber(std::string_view text);

// The standard decimal text of a number: a leading blank for values of 0 or
// more, "-" for negative ones; at most seven significant digits; integers
// without a decimal point, fractions without a leading zero (" .5"), and the
// scaled form (" 1.234568E+07") where the plain form would need more than
// seven digits.
std::string NumberText(double value);

// NumberText without its first character (the blank or the minus sign): the
// normalised form of a volume number ("7", "2.5").
std::string NormalisedNumberText(double value);

}  // namespace screen
