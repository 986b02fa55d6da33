// The escape that carries any byte of a real file name in a line of text.
//
// The bytes "%" and double quote, and every byte below 20h or above 7Eh
// (control characters, DEL, and each byte of a UTF-8 sequence such as an
// accented letter), are written as "%" and two upper-case hexadecimal
// digits; every other byte (blanks, backslashes and the rest of printable
// ASCII) stands for itself. An escaped text is plain ASCII without a double
// quote, a carriage return or a line feed, so it fits a line of the tape
// listing and a text field of the catalogue's list form unchanged.
//
// Header only: the tape program writes the escape, the catalogue reads it.
#pragma once

#include <string>
#include <string_view>

namespace catalogue {

// The line that opens the real-name section after the end line of a tape
// listing (listing_reader.h).
inline constexpr std::string_view RealNamesSectionLine = "Real names:";

inline bool NeedsNameEscape(unsigned char c) { return c == '%' || c == '"' || c < 0x20 || c > 0x7E; }

inline void AppendEscapedName(std::string& out, std::string_view raw) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (char ch : raw) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (NeedsNameEscape(c)) {
      out += '%';
      out += Hex[c >> 4];
      out += Hex[c & 15];
    } else {
      out += ch;
    }
  }
}

inline std::string EscapedName(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  AppendEscapedName(out, raw);
  return out;
}

// The bytes an escaped text stands for. A "%" that is not followed by two
// hexadecimal digits stands for itself.
inline std::string UnescapedName(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace catalogue
