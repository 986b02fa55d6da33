// Code page 437 to Unicode, so that the text screen's box lines, shades,
// blocks, arrows and triangles are drawn as the right glyphs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The Unicode code point shown for a code page 437 character (the control
// range 00h-1Fh and 7Fh as their graphic glyphs; 00h as a blank).
char32_t Cp437ToUnicode(std::uint8_t character);
// The UTF-8 bytes of that glyph.
std::string Cp437ToUtf8(std::uint8_t character);
// A whole code page 437 text as UTF-8.
std::string Cp437TextToUtf8(const std::string& text);

}  // namespace platform
