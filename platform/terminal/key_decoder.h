// Turns the bytes a terminal sends into key values: one character for an
// ordinary key, NUL + PC scan code for cursor and function keys.
//
// The decoder is pure: bytes and the time they arrived go in, key values come
// out. A lone Esc is only known to be a key once EscTimeout has passed without
// a following byte, so the caller asks deadline() how long it may wait and
// calls expire() when that time has come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::terminal {

class KeyDecoder {
 public:
  using Millis = std::int64_t;
  // How long an Esc (or an unfinished sequence) waits for the rest.
  static constexpr Millis EscTimeout = 50;

  // Bytes that arrived at time `now`; returns the keys they complete, in order.
  std::vector<std::string> feed(std::string_view bytes, Millis now);
  // The keys that the passing of time completes: a lone Esc becomes the Esc
  // key, an unfinished sequence is dropped.
  std::vector<std::string> expire(Millis now);
  // When expire() has something to do; empty when nothing is waiting.
  std::optional<Millis> deadline() const;
  // Forgets a half-received sequence.
  void reset() { pending_.clear(); }

 private:
  enum class Match { Incomplete, Key, Ignored, NotASequence };
  // Decodes the front of pending_; sets `length` to the bytes it uses.
  Match decode(std::string& key, std::size_t& length) const;
  Match decodeEscape(std::string& key, std::size_t& length) const;
  // Where the parameters of a sequence end at `i`: a Match while it is still
  // arriving, when it is too long or when a stray byte breaks it (`length`
  // then the bytes to drop); nothing when pending_[i] is its final byte
  // (`length` then the whole sequence).
  std::optional<Match> SequenceEnd(std::size_t i, std::size_t& length) const;
  // The key of a scan code; 0 is no key of the PC keyboard.
  static Match ExtendedKey(int scanCode, std::string& key);
  Match decodeUtf8(std::string& key, std::size_t& length) const;
  void drain(std::vector<std::string>& keys);

  std::string pending_;
  Millis lastByte_ = 0;
};

// The code page 437 byte (80h-FFh) whose glyph is the code point, or 0.
std::uint8_t UnicodeToCp437High(char32_t codePoint);

}  // namespace platform::terminal
