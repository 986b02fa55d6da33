/*
 * Converts between typed text and doubles. Reading scans for the longest numeric beginning itself
 * and hands just that slice to strtod, so spellings that only strtod knows, such as "inf", read as
 * 0. Writing takes a short path for small whole numbers; other values are rounded to seven digits
 * and then laid out in plain or scaled form.
 */
#include "screen/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/machine.h"

namespace screen {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns `i` unchanged when no digit stands there; LeadingNumber relies on this to notice a
// missing exponent.
std::size_t SkipDigits(std::string_view text, std::size_t i) {
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  std::size_t i = start;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t wholeEnd = SkipDigits(text, i);
  // Digits on both sides of the point are counted, so "5." and ".5" are numbers while "-" and "."
  // give 0.
  std::size_t digits = wholeEnd - i;
  std::size_t end = wholeEnd;
  if (end < text.size() && text[end] == '.') {
    std::size_t fractionEnd = SkipDigits(text, end + 1);
    digits += fractionEnd - end - 1;
    end = fractionEnd;
  }
  if (digits == 0) return 0;
  if (end < text.size() && (text[end] == 'E' || text[end] == 'e')) {
    std::size_t j = end + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t exponentEnd = SkipDigits(text, j);
    // Without exponent digits the "E" is left out: "2E+" reads as 2.
    if (exponentEnd > j) end = exponentEnd;
  }
  std::string number(text.substr(start, end - start));
  double value = std::strtod(number.c_str(), nullptr);
  // A number beyond what can be held is the run-time error it always was.
  if (!std::isfinite(value)) throw platform::RuntimeError("Overflow");
  return value;
}

std::string NumberText(double value) {
  if (value == 0 || !std::isfinite(value)) return " 0";
  // A whole number of at most seven digits is its digits: the common case
  // (counts, find numbers, sizes) written without the general rounding.
  if (std::fabs(value) < 1e7 && value == std::trunc(value)) {
    char text[16];
    text[0] = value < 0 ? '-' : ' ';
    auto end = std::to_chars(text + 1, text + sizeof text, static_cast<long>(std::fabs(value))).ptr;
    return std::string(text, end);
  }
  std::string sign = value < 0 ? "-" : " ";
  // Seven significant digits, rounded: "d.dddddde+XX".
  char scaled[32];
  // fabs keeps the sign out, so the positions are fixed: digit at 0, fraction from 2 to 7,
  // exponent sign at 9.
  std::snprintf(scaled, sizeof scaled, "%.6e", std::fabs(value));
  std::string digits = std::string(1, scaled[0]) + std::string(scaled + 2, 6);
  int exponent = std::atoi(scaled + 9);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int count = static_cast<int>(digits.size());
  const int before = exponent + 1;  // digits in front of the decimal point

  // 0.00123 has digits "123" and exponent -3, so `before` is -2 and the plain form needs 2 + 3 = 5
  // digits: " .00123". 12345678 needs 8 and becomes " 1.234568E+07".
  const int plainDigits = before > 0 ? std::max(before, count) : -before + count;
  if (plainDigits <= 7) {
    if (before >= count) return sign + digits + std::string(static_cast<std::size_t>(before - count), '0');
    if (before > 0) return sign + digits.substr(0, before) + "." + digits.substr(before);
    return sign + "." + std::string(static_cast<std::size_t>(-before), '0') + digits;
  }
  std::string text = sign + digits.substr(0, 1);
  if (count > 1) text += "." + digits.substr(1);
  char power[16];
  std::snprintf(power, sizeof power, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return text + power;
}

// The sign is lost: 2.5 and -2.5 both give "2.5".
std::string NormalisedNumberText(double value) { return NumberText(value).substr(1); }

}  // namespace screen
