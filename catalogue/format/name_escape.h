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

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace catalogue {

// The line that opens the real-name section after the end line of a tape
// listing (listing_reader.h).
inline constexpr std::string_view RealNamesSectionLine = "Real names:";

inline bool NeedsNameEscape(unsigned char c) { return c == '%' || c == '"' || c < 0x20 || c > 0x7E; }

// The length of the run of bytes at the start of `raw` that stand for
// themselves. Names are mostly plain ASCII: eight bytes are looked at a
// time, each word tested at once for a byte below 20h, at or above 7Fh, "%"
// or a double quote; the word that holds one is finished byte by byte.
inline std::size_t PlainNameRun(std::string_view raw) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull;
  constexpr std::uint64_t Highs = 0x8080808080808080ull;
  // A high bit for some byte of `w` that is below `n` (n at most 80h); set
  // only where a byte is, though not for each such byte.
  auto below = [](std::uint64_t w, std::uint64_t n) { return (w - Ones * n) & ~w & Highs; };
  std::size_t at = 0;
  for (; at + 8 <= raw.size(); at += 8) {
    std::uint64_t w;
    std::memcpy(&w, raw.data() + at, 8);
    std::uint64_t special = below(w, 0x20) | below(w ^ (Ones * 0x7F), 1) | (w & Highs) |
                            below(w ^ (Ones * '%'), 1) | below(w ^ (Ones * '"'), 1);
    if (special) break;
  }
  while (at < raw.size() && !NeedsNameEscape(static_cast<unsigned char>(raw[at]))) ++at;
  return at;
}

inline void AppendEscapedName(std::string& out, std::string_view raw) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (;;) {
    std::size_t plain = PlainNameRun(raw);
    out.append(raw.data(), plain);
    if (plain == raw.size()) return;
    unsigned char c = static_cast<unsigned char>(raw[plain]);
    const char escaped[3] = {'%', Hex[c >> 4], Hex[c & 15]};
    out.append(escaped, 3);
    raw.remove_prefix(plain + 1);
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
