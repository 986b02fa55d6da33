#include "platform/terminal/key_decoder.h"

#include "platform/cp437.h"

namespace platform::terminal {

namespace {

constexpr char Esc = '\x1b';
// A sequence longer than this is not a key; it is dropped rather than held.
constexpr std::size_t MaxSequence = 32;

std::string Extended(int scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }

constexpr int ScanUp = 72, ScanDown = 80, ScanLeft = 75, ScanRight = 77;
constexpr int ScanHome = 71, ScanEnd = 79, ScanPageUp = 73, ScanPageDown = 81;
constexpr int ScanInsert = 82, ScanDelete = 83, ScanF1 = 59;

// Cursor keys and F1-F4 named by a final letter (CSI or SS3 form).
int ScanForLetter(char final) {
  switch (final) {
    case 'A':
      return ScanUp;
    case 'B':
      return ScanDown;
    case 'C':
      return ScanRight;
    case 'D':
      return ScanLeft;
    case 'H':
      return ScanHome;
    case 'F':
      return ScanEnd;
    case 'P':
      return ScanF1;
    case 'Q':
      return ScanF1 + 1;
    case 'R':
      return ScanF1 + 2;
    case 'S':
      return ScanF1 + 3;
    default:
      return 0;
  }
}

// The VT220 numbered keys, "CSI n ~" (rxvt ends them in "^", "$" or "@"
// when Ctrl or Shift is held).
int ScanForNumber(int number) {
  switch (number) {
    case 1:
    case 7:
      return ScanHome;
    case 2:
      return ScanInsert;
    case 3:
      return ScanDelete;
    case 4:
    case 8:
      return ScanEnd;
    case 5:
      return ScanPageUp;
    case 6:
      return ScanPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return ScanF1 + (number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return ScanF1 + 5 + (number - 17);
    default:
      return 0;
  }
}

bool IsParameter(unsigned char c) { return c >= 0x30 && c <= 0x3f; }
// "$" is an intermediate byte in the standard, but rxvt uses it as the final
// byte of Shift-modified keys, and no key sequence uses it otherwise.
bool IsIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2f && c != '$'; }
bool IsFinal(unsigned char c) { return (c >= 0x40 && c <= 0x7e) || c == '$'; }

}  // namespace

std::uint8_t UnicodeToCp437High(char32_t codePoint) {
  for (int c = 0x80; c <= 0xff; ++c)
    if (Cp437ToUnicode(static_cast<std::uint8_t>(c)) == codePoint) return static_cast<std::uint8_t>(c);
  return 0;
}

std::optional<KeyDecoder::Match> KeyDecoder::SequenceEnd(std::size_t i, std::size_t& length) const {
  if (i == pending_.size()) {
    if (pending_.size() > MaxSequence) {
      length = pending_.size();
      return Match::Ignored;
    }
    return Match::Incomplete;
  }
  if (!IsFinal(static_cast<unsigned char>(pending_[i]))) {
    // A broken sequence: drop what came before the stray byte, which is
    // then decoded on its own.
    length = i;
    return Match::Ignored;
  }
  length = i + 1;
  return std::nullopt;
}

KeyDecoder::Match KeyDecoder::ExtendedKey(int scanCode, std::string& key) {
  if (scanCode == 0) return Match::Ignored;
  key = Extended(scanCode);
  return Match::Key;
}

KeyDecoder::Match KeyDecoder::decodeEscape(std::string& key, std::size_t& length) const {
  const std::string& p = pending_;
  if (p.size() < 2) return Match::Incomplete;

  if (p[1] == '[') {
    // Linux console F1-F5: ESC [ [ A .. ESC [ [ E.
    if (p.size() >= 3 && p[2] == '[') {
      if (p.size() < 4) return Match::Incomplete;
      length = 4;
      if (p[3] < 'A' || p[3] > 'E') return Match::Ignored;
      key = Extended(ScanF1 + (p[3] - 'A'));
      return Match::Key;
    }
    std::size_t i = 2;
    bool privateMarker = false, intermediate = false;
    int number = 0;
    bool inFirstNumber = true;
    for (; i < p.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(p[i]);
      if (IsParameter(c)) {
        if (c >= 0x3c) privateMarker = true;
        if (c >= '0' && c <= '9' && inFirstNumber) {
          if (number < 1000) number = number * 10 + (c - '0');
        } else {
          inFirstNumber = false;
        }
      } else if (IsIntermediate(c)) {
        intermediate = true;
      } else {
        break;
      }
    }
    if (std::optional<Match> unfinished = SequenceEnd(i, length)) return *unfinished;
    if (privateMarker || intermediate) return Match::Ignored;
    unsigned char final = static_cast<unsigned char>(p[i]);
    if (final == '~' || final == '^' || final == '$' || final == '@')
      return ExtendedKey(ScanForNumber(number), key);
    return ExtendedKey(ScanForLetter(static_cast<char>(final)), key);
  }

  if (p[1] == 'O') {
    // SS3 form, possibly with a modifier digit in older xterms (ESC O 2 P).
    std::size_t i = 2;
    while (i < p.size() && ((p[i] >= '0' && p[i] <= '9') || p[i] == ';')) ++i;
    if (std::optional<Match> unfinished = SequenceEnd(i, length)) return *unfinished;
    return ExtendedKey(ScanForLetter(p[i]), key);
  }

  // Esc followed by anything else is the Esc key; the next byte is a key of
  // its own.
  length = 1;
  key = std::string(1, Esc);
  return Match::Key;
}

KeyDecoder::Match KeyDecoder::decodeUtf8(std::string& key, std::size_t& length) const {
  const std::string& p = pending_;
  unsigned char lead = static_cast<unsigned char>(p[0]);
  std::size_t size;
  char32_t codePoint;
  if (lead >= 0xc2 && lead <= 0xdf) {
    size = 2;
    codePoint = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    size = 3;
    codePoint = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    size = 4;
    codePoint = lead & 0x07;
  } else {
    length = 1;
    return Match::Ignored;
  }
  for (std::size_t i = 1; i < size; ++i) {
    if (i >= p.size()) return Match::Incomplete;
    unsigned char c = static_cast<unsigned char>(p[i]);
    if ((c & 0xc0) != 0x80) {
      length = i;
      return Match::Ignored;
    }
    codePoint = (codePoint << 6) | (c & 0x3f);
  }
  length = size;
  bool overlong = (size == 3 && codePoint < 0x800) || (size == 4 && codePoint < 0x10000);
  if (overlong || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return Match::Ignored;
  std::uint8_t character = UnicodeToCp437High(codePoint);
  if (character == 0) return Match::Ignored;
  key = std::string(1, static_cast<char>(character));
  return Match::Key;
}

KeyDecoder::Match KeyDecoder::decode(std::string& key, std::size_t& length) const {
  unsigned char c = static_cast<unsigned char>(pending_[0]);
  if (c == Esc) return decodeEscape(key, length);
  if (c >= 0x80) return decodeUtf8(key, length);
  length = 1;
  switch (c) {
    case 0x00:
      return Match::Ignored;  // Ctrl-Space; a lone NUL would read as half a key
    case 0x7f:
    case 0x08:
      key.assign(1, '\b');
      return Match::Key;
    default:
      key = std::string(1, static_cast<char>(c));
      return Match::Key;
  }
}

void KeyDecoder::drain(std::vector<std::string>& keys) {
  while (!pending_.empty()) {
    std::string key;
    std::size_t length = 0;
    Match match = decode(key, length);
    if (match == Match::Incomplete) return;
    pending_.erase(0, length);
    if (match == Match::Key) keys.push_back(std::move(key));
  }
}

std::vector<std::string> KeyDecoder::feed(std::string_view bytes, Millis now) {
  std::vector<std::string> keys = expire(now);
  if (bytes.empty()) return keys;
  pending_.append(bytes);
  lastByte_ = now;
  drain(keys);
  return keys;
}

std::vector<std::string> KeyDecoder::expire(Millis now) {
  std::vector<std::string> keys;
  if (pending_.empty() || now < lastByte_ + EscTimeout) return keys;
  // Only an unfinished item can be left here; a lone Esc is the Esc key.
  if (pending_ == std::string(1, Esc)) keys.emplace_back(1, Esc);
  pending_.clear();
  return keys;
}

std::optional<KeyDecoder::Millis> KeyDecoder::deadline() const {
  if (pending_.empty()) return std::nullopt;
  return lastByte_ + EscTimeout;
}

}  // namespace platform::terminal
