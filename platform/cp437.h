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

// For a terminal that cannot show Unicode: the VT100 line-drawing letter
// ("q" horizontal line, "l" top-left corner, "a" shade, "0" block, ...) that
// draws a box, shade, block, arrow or symbol glyph, or 0 for a character
// that is not one of them. Double lines become single ones.
char Cp437LineDrawing(std::uint8_t character);
// The printable ASCII character that stands in for a code page 437
// character: itself below 80h, "+", "-", "|" for lines and corners, "#" for
// shades and blocks, the plain letter for an accented one, "?" otherwise.
char Cp437ToAscii(std::uint8_t character);

}  // namespace platform
