// DOS names for archive members.
//
// Members are shown as DOS showed files: upper case, at most eight
// characters, a dot and at most three more. A name that does not fit gets a
// short alias in the style DOS-era systems used for long names (QUARTE~1.XLS).
// The rule, applied to the names of one folder of one volume together, so
// that it depends on nothing else and gives the same names every time:
//
//  1. A name that already is a DOS name (upper case, 8.3, only characters
//     DOS allows) keeps it.
//  2. Then, in byte order of the real names, a name that becomes a DOS name
//     when its letters are upper-cased takes that form, unless a name of
//     step 1 or an earlier one of step 2 holds it already.
//  3. Then, again in byte order, every other name gets an alias: leading
//     dots are dropped; the text after the last dot (if any) is the
//     extension and the text before it the base; blanks and dots are
//     dropped, letters upper-cased, any other character DOS does not allow
//     (a double quote, a backslash, a control or a non-ASCII character: one
//     "_" for each UTF-8 character) becomes "_". The extension is cut to
//     three characters; the base (or "_" when nothing is left of it) is cut
//     so that "~" and a number fit in eight, and the first number from 1 up
//     that makes the name unique in the folder is taken.
//
// Files and folders of one folder share one set of names, as on DOS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tape {

// True for an upper-case 8.3 name of characters DOS allows.
bool IsDosName(std::string_view name);

// The shown names of the members of one folder, in the order of `names`
// (which must be distinct). Deterministic: depends only on the set of names.
std::vector<std::string> AssignDosNames(const std::vector<std::string_view>& names);

// DOS wildcard match of a shown name against a pattern such as "*.*" or
// "REPORT??.TXT", the way DOS compared names: both are split into an
// eight-character name and a three-character extension, "*" stands for the
// rest of its part and "?" for any character or none. Letters are compared
// without regard to case. "*.*" matches every name; a pattern without a dot
// matches only names without an extension ("*" alone among them).
bool MatchesDosPattern(std::string_view pattern, std::string_view name);

// Upper case of the ASCII letters.
std::string UpperAscii(std::string_view text);

}  // namespace tape
