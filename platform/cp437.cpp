#include "platform/cp437.h"

#include <array>

namespace platform {

namespace {

// One row of the table per 8 or 16 codes, in code order.
// clang-format off
constexpr std::array<char32_t, 256> Table = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

void AppendUtf8(std::string& out, char32_t c) {
  // Three bytes are enough because no code point in the table is above FFFFh. For example, U+00DF
  // becomes C3 9F, and U+2500 becomes E2 94 80: 2 goes into the first byte, 14h into the second
  // and 0 into the third.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The table has an entry for each value a byte can hold, so no range check is needed.
char32_t Cp437ToUnicode(std::uint8_t character) { return Table[character]; }

std::string Cp437ToUtf8(std::uint8_t character) {
  std::string out;
  AppendUtf8(out, Table[character]);
  return out;
}

std::string Cp437TextToUtf8(const std::string& text) {
  std::string out;
  // Without the cast, a code from 80h up would be a negative index where char is signed. Control
  // codes are turned into glyphs too: a line feed (0Ah) comes out as U+25D9 and not as a line
  // break, so text must be split into lines beforehand.
  for (char c : text) AppendUtf8(out, Table[static_cast<std::uint8_t>(c)]);
  return out;
}

namespace {

// The VT100 line-drawing letter of each box, shade and symbol glyph.
struct LineDrawingGlyph {
  // It draws the glyph only while the terminal's line-drawing character set is selected; otherwise
  // the terminal shows the plain letter.
  char letter;
  // The list ends at its zero byte, so code 00h cannot be an entry.
  const char* codes;  // code page 437 codes drawn with it
  char ascii;         // its stand-in where there is no line drawing
};
// clang-format off
constexpr LineDrawingGlyph LineDrawingGlyphs[] = {
    {'q', "\xC4\xCD", '-'},                  // horizontal lines
    {'x', "\xB3\xBA", '|'},                  // vertical lines
    {'l', "\xDA\xC9\xD5\xD6", '+'},          // top-left corners
    {'k', "\xBF\xBB\xB8\xB7", '+'},          // top-right corners
    {'m', "\xC0\xC8\xD4\xD3", '+'},          // bottom-left corners
    {'j', "\xD9\xBC\xBE\xBD", '+'},          // bottom-right corners
    {'t', "\xC3\xCC\xC6\xC7", '+'},          // tees pointing right
    {'u', "\xB4\xB9\xB5\xB6", '+'},          // tees pointing left
    {'v', "\xC1\xCA\xCF\xD0", '+'},          // tees pointing up
    {'w', "\xC2\xCB\xD1\xD2", '+'},          // tees pointing down
    {'n', "\xC5\xCE\xD8\xD7", '+'},          // crossings
    {'a', "\xB0\xB1\xB2", '#'},              // shades
    {'0', "\xDB\xDC\xDD\xDE\xDF\xFE", '#'},  // blocks
    {'+', "\x10\x1A", '>'},                  // pointing right
    {',', "\x11\x1B", '<'},                  // pointing left
    {'-', "\x1E\x18", '^'},                  // pointing up
    {'.', "\x1F\x19", 'v'},                  // pointing down
    {'f', "\xF8", 'o'},                       // degree
    {'g', "\xF1", '+'},                       // plus or minus
    {'y', "\xF3", '<'},                       // less or equal
    {'z', "\xF2", '>'},                       // greater or equal
    {'{', "\xE3", '*'},                       // pi
    {'}', "\x9C", 'L'},                       // pound sign
    {'~', "\x07\xF9\xFA", '.'},              // bullets
    {'`', "\x04", '*'},                       // diamond
};
// clang-format on

const LineDrawingGlyph* FindLineDrawing(std::uint8_t character) {
  // A shortcut for ordinary text: no group lists a code from 20h to 7Fh, so the search would find
  // nothing. A code added in that range would never be found.
  if (character < 0x80 && character >= 0x20) return nullptr;
  // The codes are compared as unsigned bytes, since those from 80h up are negative where char is
  // signed.
  for (const LineDrawingGlyph& glyph : LineDrawingGlyphs)
    for (const char* c = glyph.codes; *c; ++c)
      if (static_cast<std::uint8_t>(*c) == character) return &glyph;
  return nullptr;
}

// 80h-A7h: the accented letters and currency signs, as plain letters.
constexpr char LatinLetters[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao";

}  // namespace

// The digit '0' drawn for blocks is 30h, so it stays distinct from the 0 that means no glyph was
// found.
char Cp437LineDrawing(std::uint8_t character) {
  const LineDrawingGlyph* glyph = FindLineDrawing(character);
  return glyph ? glyph->letter : 0;
}

char Cp437ToAscii(std::uint8_t character) {
  // 7Fh is left out because it is a graphic glyph in this code page (U+2302); it passes the later
  // tests and ends as '?'.
  if (character >= 0x20 && character < 0x7F) return static_cast<char>(character);
  // Both are blanks in the Unicode table, a space and a no-break space, and would otherwise end as
  // '?'.
  if (character == 0x00 || character == 0xFF) return ' ';
  if (const LineDrawingGlyph* glyph = FindLineDrawing(character)) return glyph->ascii;
  // The size less its closing zero byte is 40, so the range is 80h to A7h. For example, 82h
  // (U+00E9) takes index 2 and gives 'e'.
  if (character >= 0x80 && character < 0x80 + sizeof LatinLetters - 1) return LatinLetters[character - 0x80];
  // It lies outside the accented range. One letter, not "ss", keeps one output character per
  // screen cell.
  if (character == 0xE1) return 's';  // sharp s
  return '?';
}

}  // namespace platform
