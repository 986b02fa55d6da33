/*
 * Finds and decodes compiled terminal descriptions, and expands the parameterised strings in them.
 * A lookup turns a TERM name into a file's bytes and the parser turns those into a
 * TerminalDescription, while AnsiTerminal builds a fixed one without the database.
 * ExpandCapability is a small stack machine for the % language whose state lasts for one call.
 * Failed lookups give an empty optional, or -1 where only the colour count is asked for. Padding
 * is dropped both when an entry is parsed and when a string is expanded, so strings from elsewhere
 * may contain it too.
 */
#include "platform/terminal/terminfo.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::terminal {

namespace {

// Both magic numbers are octal: 0432 is 0x011A, stored as the bytes 1A 01.
constexpr int LegacyMagic = 0432;     // numbers are 16 bits
constexpr int ExtendedMagic = 01036;  // numbers are 32 bits
constexpr int MaxColoursIndex = 13;   // max_colors among the numeric capabilities

// Where each string capability the back end uses stands in the entry's
// string table (the standard order of the terminal database).
struct StringCapability {
  int index;
  std::string TerminalDescription::*field;
};
// The index picks the offset to read, so a wrong one would silently load another capability. The
// order of the rows does not matter.
constexpr StringCapability StringCapabilities[] = {
    {1, &TerminalDescription::bell},
    {5, &TerminalDescription::clearScreen},
    {6, &TerminalDescription::clearToLineEnd},
    {7, &TerminalDescription::clearToScreenEnd},
    {10, &TerminalDescription::cursorAddress},
    {13, &TerminalDescription::hideCursor},
    {16, &TerminalDescription::showCursor},
    {25, &TerminalDescription::lineDrawingOn},
    {26, &TerminalDescription::blink},
    {27, &TerminalDescription::bold},
    {28, &TerminalDescription::enterFullScreen},
    {34, &TerminalDescription::reverse},
    {38, &TerminalDescription::lineDrawingOff},
    {39, &TerminalDescription::resetAttributes},
    {40, &TerminalDescription::leaveFullScreen},
    {146, &TerminalDescription::lineDrawingChars},
    {155, &TerminalDescription::enableLineDrawing},
    {359, &TerminalDescription::foreground},
    {360, &TerminalDescription::background},
};

// Reads a signed little-endian 16-bit number; the bytes FF FF give 65535 - 65536 = -1. The caller
// must make sure that at + 1 is inside the entry. The casts keep bytes from 0x80 up from being
// sign-extended.
int Short(const std::string& bytes, std::size_t at) {
  int value = static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  return value >= 0x8000 ? value - 0x10000 : value;
}

// Drops the padding a capability asks for ($<5>, $<2*/>): delays for slow
// serial terminals, never sent as text.
std::string WithoutPadding(const std::string& capability) {
  std::string out;
  for (std::size_t i = 0; i < capability.size(); ++i) {
    if (capability[i] == '$' && i + 1 < capability.size() && capability[i + 1] == '<') {
      std::size_t end = i + 2;
      while (end < capability.size() &&
             (std::isdigit(static_cast<unsigned char>(capability[end])) || capability[end] == '.' ||
              capability[end] == '*' || capability[end] == '/'))
        ++end;
      // An unclosed "$<" or an empty "$<>" is not padding and stays as text.
      if (end < capability.size() && capability[end] == '>' && end > i + 2) {
        // Left on the '>', which the loop's own increment then passes.
        i = end;
        continue;
      }
    }
    out += capability[i];
  }
  return out;
}

std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs;
  // Order matters: the first directory with a file for the terminal wins, so the user's own
  // entries hide the system's.
  if (const char* dir = std::getenv("TERMINFO")) dirs.emplace_back(dir);
  if (const char* home = std::getenv("HOME")) dirs.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS")) {
    std::istringstream in(list);
    std::string dir;
    while (std::getline(in, dir, ':'))
      if (!dir.empty()) dirs.push_back(dir);
  }
  for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) dirs.emplace_back(dir);
  return dirs;
}

}  // namespace

// The entry is a header of six 16-bit numbers, the names, the booleans, the numbers, the string
// offsets and the string table. A bad header or numbers running past the end reject it; if only
// the string offsets are cut off, the description still comes back with its colour count.
std::optional<TerminalDescription> ParseTerminfoEntry(const std::string& entry) {
  if (entry.size() < 12) return std::nullopt;
  int magic = Short(entry, 0);
  if (magic != LegacyMagic && magic != ExtendedMagic) return std::nullopt;
  int namesSize = Short(entry, 2), boolCount = Short(entry, 4), numCount = Short(entry, 6);
  int strCount = Short(entry, 8), tableSize = Short(entry, 10);
  if (namesSize < 0 || boolCount < 0 || numCount < 0 || strCount < 0 || tableSize < 0) return std::nullopt;

  TerminalDescription d;
  std::size_t at = 12 + static_cast<std::size_t>(namesSize) + static_cast<std::size_t>(boolCount);
  // With 21 bytes of names and 10 booleans, 12 + 21 + 10 = 43, so the numbers start at 44.
  if (at % 2 != 0) ++at;  // numbers start on an even offset
  std::size_t width = magic == ExtendedMagic ? 4 : 2;
  std::size_t numbers = at;
  at += static_cast<std::size_t>(numCount) * width;
  // Must come before the colour count is read: together with the test of numCount it keeps that
  // read inside the entry.
  if (at > entry.size()) return std::nullopt;
  if (numCount > MaxColoursIndex) {
    std::size_t colours = numbers + MaxColoursIndex * width;
    if (width == 2) {
      d.colours = Short(entry, colours);
    } else {
      std::uint32_t value = 0;
      // The lowest byte comes first: 00 01 00 00 is 256.
      for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(entry[colours + i])) << (8 * i);
      d.colours = static_cast<std::int32_t>(value);
    }
    // Absent (-1) and cancelled (-2) both become -1, unknown.
    if (d.colours < 0) d.colours = -1;
  }

  std::size_t offsets = at;
  std::size_t table = offsets + static_cast<std::size_t>(strCount) * 2;
  if (table > entry.size()) return d;
  std::size_t tableEnd = std::min(entry.size(), table + static_cast<std::size_t>(tableSize));
  for (const StringCapability& cap : StringCapabilities) {
    // Older or shorter entries may stop before the later capabilities; those fields stay empty.
    if (cap.index >= strCount) continue;
    int offset = Short(entry, offsets + static_cast<std::size_t>(cap.index) * 2);
    if (offset < 0 || table + static_cast<std::size_t>(offset) >= tableEnd) continue;  // absent or cancelled
    std::size_t start = table + static_cast<std::size_t>(offset);
    std::size_t end = entry.find('\0', start);
    // A string with no terminator inside the table is cut at the table's end.
    if (end == std::string::npos || end > tableEnd) end = tableEnd;
    d.*cap.field = WithoutPadding(entry.substr(start, end - start));
  }
  return d;
}

std::optional<std::string> ReadTerminfoEntry(const std::string& term) {
  // The name becomes part of a path, so anything that could lead out of the directory is refused.
  // The test for empty also makes term[0] below valid.
  if (term.empty() || term.find('/') != std::string::npos || term == "." || term == "..") return std::nullopt;
  static const char* digits = "0123456789abcdef";
  // Some databases name the subdirectory by the first letter, others by its code in hex: "xterm"
  // is tried under x and then under 78.
  std::string hex{digits[(static_cast<unsigned char>(term[0]) >> 4) & 15],
                  digits[static_cast<unsigned char>(term[0]) & 15]};
  for (const std::string& dir : SearchDirectories()) {
    for (const std::string& sub : {std::string(1, term[0]), hex}) {
      std::ifstream in(dir + "/" + sub + "/" + term, std::ios::binary);
      if (!in) continue;
      std::ostringstream bytes;
      bytes << in.rdbuf();
      // The first file that opens is final; if it does not parse, LookUpTerminal reports the
      // terminal as unknown and tries no further directory.
      return bytes.str();
    }
  }
  return std::nullopt;
}

std::optional<TerminalDescription> LookUpTerminal(const std::string& term) {
  std::optional<std::string> entry = ReadTerminfoEntry(term);
  if (!entry) return std::nullopt;
  return ParseTerminfoEntry(*entry);
}

TerminalDescription AnsiTerminal() {
  TerminalDescription d;
  d.colours = 8;
  d.cursorAddress = "\x1b[%i%p1%d;%p2%dH";
  d.hideCursor = "\x1b[?25l";
  d.showCursor = "\x1b[?25h";
  d.resetAttributes = "\x1b[0m";
  d.clearToLineEnd = "\x1b[K";
  d.clearToScreenEnd = "\x1b[J";
  d.clearScreen = "\x1b[H\x1b[2J";
  d.enterFullScreen = "\x1b[?1049h";
  d.leaveFullScreen = "\x1b[?1049l";
  d.lineDrawingOn = "\x1b(0";
  d.lineDrawingOff = "\x1b(B";
  // Pairs of a VT100 letter and the terminal's character for it; here each letter stands for
  // itself.
  d.lineDrawingChars = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  d.foreground = "\x1b[3%p1%dm";
  d.background = "\x1b[4%p1%dm";
  d.bold = "\x1b[1m";
  d.blink = "\x1b[5m";
  d.reverse = "\x1b[7m";
  d.bell = "\a";
  return d;
}

int TerminfoColoursFromEntry(const std::string& entry) {
  std::optional<TerminalDescription> d = ParseTerminfoEntry(entry);
  // -1 covers both an entry that does not parse and one without a colour count.
  return d ? d->colours : -1;
}

int TerminfoColours(const std::string& term) {
  std::optional<TerminalDescription> d = LookUpTerminal(term);
  return d ? d->colours : -1;
}

namespace {

// The widest printf field of a capability: real entries use two or three
// columns; a longer one would only make a huge string of blanks.
constexpr int MaxFieldWidth = 64;

// A decimal number of a capability, one more digit; it stops growing at
// `limit` instead of overflowing.
int AddDigit(int value, char digit, int limit) {
  const int d = digit - '0';
  // Compares before multiplying, so nothing overflows. With limit 64, 6 then '4' gives 64, while 6
  // then '5' finds 6 > 59 / 10 and gives the limit.
  return value > (limit - d) / 10 ? limit : value * 10 + d;
}

// The arithmetic of the % language on int, wrapping around as two's
// complement rather than overflowing.
int Wrapped(long long value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

}  // namespace

// Copies plain text and runs each % operator on an integer stack. The ANSI cursor string with p1 =
// 4 and p2 = 9 pushes 5 and 10 after %i and yields ESC [5;10H. Parameters three to nine and all
// variables start at 0.
std::string ExpandCapability(const std::string& capability, int p1, int p2) {
  const std::string cap = WithoutPadding(capability);
  int params[9] = {p1, p2, 0, 0, 0, 0, 0, 0, 0};
  int variables[52] = {};
  std::vector<int> stack;
  auto pop = [&] {
    // An operator short of operands works with 0, so a malformed capability cannot read below the
    // stack.
    if (stack.empty()) return 0;
    int v = stack.back();
    stack.pop_back();
    return v;
  };
  // Skips from just after %t (when the condition is false) or %e (after a
  // taken branch) to the matching %e or %;, honouring nested %? ... %;.
  auto skip = [&](std::size_t i, bool stopAtElse) {
    int depth = 0;
    while (i + 1 < cap.size()) {
      if (cap[i] != '%') {
        ++i;
        continue;
      }
      char c = cap[i + 1];
      i += 2;
      if (c == '?') {
        ++depth;
      } else if (c == ';') {
        // The result is the position just after the %; or %e that ends the skip, where expansion
        // goes on.
        if (depth == 0) return i;
        --depth;
      } else if (c == 'e' && depth == 0 && stopAtElse) {
        return i;
      }
    }
    // Without a matching end, the rest of the capability is dropped.
    return cap.size();
  };

  std::string out;
  std::size_t i = 0;
  while (i < cap.size()) {
    char c = cap[i];
    if (c != '%' || i + 1 >= cap.size()) {
      out += c;
      ++i;
      continue;
    }
    c = cap[++i];
    // From here i stands after the operator letter; operators with an operand in the text move it
    // further.
    ++i;
    switch (c) {
      case '%':
        out += '%';
        break;
      case 'i':
        // Callers count rows and columns from 0; terminals that count from 1 ask for this step
        // before %p.
        ++params[0];
        ++params[1];
        break;
      case 'p':
        if (i < cap.size() && cap[i] >= '1' && cap[i] <= '9') stack.push_back(params[cap[i++] - '1']);
        break;
      case 'P':
      case 'g':
        if (i < cap.size()) {
          char v = cap[i++];
          // a to z use slots 0 to 25 and A to Z slots 26 to 51. Any other character is consumed
          // without touching the stack.
          int slot = v >= 'a' && v <= 'z' ? v - 'a' : v >= 'A' && v <= 'Z' ? 26 + v - 'A' : -1;
          if (slot >= 0) {
            if (c == 'P')
              variables[slot] = pop();
            else
              stack.push_back(variables[slot]);
          }
        }
        break;
      case '\'':
        if (i + 1 < cap.size()) {
          stack.push_back(static_cast<unsigned char>(cap[i]));
          i += 2;  // the character and the closing quote
        }
        break;
      case '{': {
        int value = 0;
        while (i < cap.size() && cap[i] >= '0' && cap[i] <= '9') value = AddDigit(value, cap[i++], INT_MAX);
        if (i < cap.size() && cap[i] == '}') ++i;
        stack.push_back(value);
        break;
      }
      case 'c':
        out += static_cast<char>(pop());
        break;
      case 'l':
        // Only integers are ever on the stack, so a string length has nothing to measure and is 0.
        pop();
        stack.push_back(0);
        break;
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '<':
      case '>':
      case 'A':
      case 'O': {
        // The right operand was pushed last and comes off first: %p1%{8}%- with p1 = 12 takes b =
        // 8 and a = 12, giving 4.
        int b = pop(), a = pop();
        int r = 0;
        switch (c) {
          case '+':
            r = Wrapped(static_cast<long long>(a) + b);
            break;
          case '-':
            r = Wrapped(static_cast<long long>(a) - b);
            break;
          case '*':
            r = Wrapped(static_cast<long long>(a) * b);
            break;
          case '/':
            // Dividing in long long lets INT_MIN / -1 wrap instead of overflowing; a zero divisor
            // gives 0.
            r = b ? Wrapped(static_cast<long long>(a) / b) : 0;
            break;
          case 'm':
            r = b ? Wrapped(static_cast<long long>(a) % b) : 0;
            break;
          case '&':
            r = a & b;
            break;
          case '|':
            r = a | b;
            break;
          case '^':
            r = a ^ b;
            break;
          case '=':
            r = a == b;
            break;
          case '<':
            r = a < b;
            break;
          case '>':
            r = a > b;
            break;
          case 'A':
            r = a && b;
            break;
          case 'O':
            r = a || b;
            break;
        }
        stack.push_back(r);
        break;
      }
      case '!':
        stack.push_back(!pop());
        break;
      case '~':
        stack.push_back(~pop());
        break;
      case '?':
      case ';':
        // These only mark where a conditional begins and ends; %t and %e do the jumping.
        break;
      case 't':
        // For %?%p1%{8}%<%t3%p1%d%e38;5;%p1%d%;m, p1 = 3 runs on to %e and gives 33m; p1 = 9 jumps
        // past %e and gives 38;5;9m. A further %t after %e makes an else-if.
        if (!pop()) i = skip(i, true);
        break;
      case 'e':
        i = skip(i, false);
        break;
      default: {
        // %d and its printf forms: %2d, %3d, %02d, %03d, %x, %X, %o.
        std::size_t at = i - 1;
        // Parsing starts again at the character already taken as the operator, since it may be a
        // flag or a width digit: %02d with 7 gives 07, %3d gives two blanks and 7.
        bool zero = false;
        int width = 0;
        if (cap[at] == ':') ++at;
        if (at < cap.size() && cap[at] == '0') {
          zero = true;
          ++at;
        }
        while (at < cap.size() && cap[at] >= '0' && cap[at] <= '9')
          width = AddDigit(width, cap[at++], MaxFieldWidth);
        if (at >= cap.size()) break;
        char conversion = cap[at];
        i = at + 1;
        // Popped whatever the conversion is, so the stack stays in step even when nothing is
        // printed.
        int value = pop();
        std::string digits;
        if (conversion == 'd') {
          digits = std::to_string(value);
        } else if (conversion == 'x' || conversion == 'X' || conversion == 'o') {
          std::ostringstream text;
          if (conversion == 'o')
            text << std::oct << value;
          else
            text << std::hex << (conversion == 'X' ? std::uppercase : std::nouppercase) << value;
          digits = text.str();
        } else if (conversion == 's') {
          // String parameters do not exist here, so %s uses up its value and writes nothing.
          break;
        }
        while (static_cast<int>(digits.size()) < width) digits.insert(0, 1, zero ? '0' : ' ');
        out += digits;
      }
    }
  }
  return out;
}

}  // namespace platform::terminal
