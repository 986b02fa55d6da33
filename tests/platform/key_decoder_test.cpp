/*
 * Feeds terminal input bytes to the key decoder on a simulated clock and compares the keys it
 * returns. Each case is a list of timed steps; Run passes them to a fresh decoder, either as bytes
 * or as time going by, and Check compares the collected keys as hex text. Times are plain numbers,
 * so the Esc wait is tested to the millisecond without sleeping. Expected keys are single code
 * page 437 bytes, or a zero byte and a scan code for keys without a character.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::terminal {
namespace {

// Built from a list of characters, because a string made from a literal starting with a zero byte
// would be empty.
std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }
const std::string Up = Ext(72), Down = Ext(80), Left = Ext(75), Right = Ext(77);
const std::string Home = Ext(71), End = Ext(79), PgUp = Ext(73), PgDn = Ext(81), Ins = Ext(82), Del = Ext(83);
// Holds for F1 to F10 only, which have the consecutive scan codes 59 to 68.
std::string F(int n) { return Ext(58 + n); }
const std::string Esc = "\x1b";

// Bytes arriving at a time, or (expire) only the clock moving on.
struct Step {
  // Time since the start of the case, not since the previous step.
  KeyDecoder::Millis at;
  std::string bytes;
  bool expire = false;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> keys;
};

// Brackets keep the borders between keys visible: "a" and "b" show as [61][62], one key of both
// bytes as [6162].
std::string Show(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) {
    out += "[";
    // Taken as unsigned, or a byte such as 0x84 would be sign-extended and print as FFFFFF84.
    for (unsigned char c : key) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", c);
      out += hex;
    }
    out += "]";
  }
  return out;
}

std::vector<std::string> Run(const std::vector<Step>& steps) {
  KeyDecoder decoder;
  std::vector<std::string> keys;
  for (const Step& step : steps) {
    std::vector<std::string> got = step.expire ? decoder.expire(step.at) : decoder.feed(step.bytes, step.at);
    keys.insert(keys.end(), got.begin(), got.end());
  }
  return keys;
}

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Show(Run(c.steps)), Show(c.keys)) << c.name;
  }
}

// Everything in one read at time 0, then the clock long past the Esc wait.
std::vector<Step> At0(const std::string& bytes) { return {{0, bytes}, {1000, "", true}}; }

TEST(KeyDecoder, OrdinaryKeys) {
  Check({
      {"letter", At0("a"), {"a"}},
      {"two letters in one read", At0("ab"), {"a", "b"}},
      {"enter", At0("\r"), {"\r"}},
      {"tab", At0("\t"), {"\t"}},
      {"backspace as DEL", At0("\x7f"), {"\b"}},
      {"backspace as BS", At0("\x08"), {"\b"}},
      {"ctrl-a stays a control key", At0("\x01"), {"\x01"}},
      {"NUL is not half a key", At0(std::string(1, '\0') + "x"), {"x"}},
  });
}

// Different sequences have to end in the same key, whichever terminal sent them. A modifier
// parameter is read and dropped, so ctrl-up, "1;5A", is plain Up.
TEST(KeyDecoder, CursorAndFunctionKeysInEveryDialect) {
  Check({
      {"xterm arrows", At0("\x1b[A\x1b[B\x1b[C\x1b[D"), {Up, Down, Right, Left}},
      {"application-mode arrows", At0("\x1bOA\x1bOB\x1bOC\x1bOD"), {Up, Down, Right, Left}},
      {"xterm home end", At0("\x1b[H\x1b[F\x1bOH\x1bOF"), {Home, End, Home, End}},
      {"vt220 editing keys",
       At0("\x1b[1~\x1b[4~\x1b[2~\x1b[3~\x1b[5~\x1b[6~"),
       {Home, End, Ins, Del, PgUp, PgDn}},
      {"rxvt home end", At0("\x1b[7~\x1b[8~"), {Home, End}},
      {"xterm F1-F4", At0("\x1bOP\x1bOQ\x1bOR\x1bOS"), {F(1), F(2), F(3), F(4)}},
      {"vt220 F1-F5", At0("\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"), {F(1), F(2), F(3), F(4), F(5)}},
      {"F6-F10", At0("\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"), {F(6), F(7), F(8), F(9), F(10)}},
      {"linux console F1-F5", At0("\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"), {F(1), F(2), F(3), F(4), F(5)}},
      {"modifiers ignored (CSI)", At0("\x1b[1;5A\x1b[5;2~\x1b[1;2P\x1b[15;3~"), {Up, PgUp, F(1), F(5)}},
      {"modifiers ignored (old SS3)", At0("\x1bO2P\x1bO5C"), {F(1), Right}},
      {"rxvt ctrl and shift forms", At0("\x1b[3^\x1b[2$\x1b[5@"), {Del, Ins, PgUp}},
  });
}

// The letter after a sequence shows where the decoder stopped: ending too early would leak bytes
// of the sequence as keys, ending too late would swallow the letter.
TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
  Check({
      {"F12", At0("\x1b[24~x"), {"x"}},
      {"shift-tab", At0("\x1b[Zx"), {"x"}},
      {"keypad begin", At0("\x1b[Ex\x1bOEy"), {"x", "y"}},
      {"device attributes reply", At0("\x1b[?1;2cx"), {"x"}},
      {"mouse report", At0("\x1b[<0;10;5Mx"), {"x"}},
      {"unknown numbered key", At0("\x1b[99~x"), {"x"}},
      {"unknown linux console key", At0("\x1b[[Zx"), {"x"}},
      {"broken sequence: the stray byte counts", At0("\x1b[1\x01"), {"\x01"}},
      {"runaway parameters are dropped", At0("\x1b[" + std::string(40, '1')), {}},
      {"runaway then a key", {{0, "\x1b[" + std::string(40, '1')}, {10, "b"}}, {"b"}},
  });
}

// The wait is over at exactly 50 ms, not at 49, and each new byte restarts it: with bytes at 0 and
// 40, the check at 80 is only 40 ms after the last. Bytes arriving at 70 after a lone Esc show
// that feed also notices a wait that has run out, without a call to expire.
TEST(KeyDecoder, EscapeWaitsForTheRest) {
  Check({
      {"lone esc before the wait", {{0, Esc}, {49, "", true}}, {}},
      {"lone esc after the wait", {{0, Esc}, {50, "", true}}, {Esc}},
      {"sequence split after esc", {{0, Esc}, {10, "[A"}}, {Up}},
      {"sequence split in three", {{0, "\x1b["}, {30, "1;5"}, {60, "A"}}, {Up}},
      {"wait counts from the last byte", {{0, "\x1b["}, {40, "1"}, {80, "", true}, {85, "~"}}, {Home}},
      {"esc then a letter typed at once", At0("\x1bq"), {Esc, "q"}},
      {"two escs", At0("\x1b\x1b"), {Esc, Esc}},
      {"esc then an arrow", At0("\x1b\x1b[A"), {Esc, Up}},
      {"late bytes after a lone esc", {{0, Esc}, {70, "[A"}}, {Esc, "[", "A"}},
      {"unfinished sequence dropped at the wait", {{0, "\x1b[1;"}, {50, "", true}, {60, "a"}}, {"a"}},
      {"unfinished SS3 dropped", {{0, "\x1bO"}, {50, "", true}}, {}},
  });
}

// C3 A4 is U+00E4, which is 0x84 in the code page. The overlong E0 81 81 would decode to "A" and
// must give nothing. The literals are split before "a" because it would otherwise be read as
// another hex digit of the escape.
TEST(KeyDecoder, Utf8InputBecomesCodePage437) {
  Check({
      {"a umlaut", At0("\xC3\xA4"), {"\x84"}},
      {"capital e acute", At0("\xC3\x89"), {"\x90"}},
      {"light shade", At0("\xE2\x96\x91"), {"\xB0"}},
      {"split between reads", {{0, "\xC3"}, {5, "\xA4"}}, {"\x84"}},
      {"euro sign is not in the code page",
       At0("\xE2\x82\xAC"
           "a"),
       {"a"}},
      {"emoji",
       At0("\xF0\x9F\x98\x80"
           "a"),
       {"a"}},
      {"stray continuation byte",
       At0("\xA4"
           "a"),
       {"a"}},
      {"truncated character",
       At0("\xC3"
           "a"),
       {"a"}},
      {"overlong encoding",
       At0("\xE0\x81\x81"
           "a"),
       {"a"}},
      {"invalid byte",
       At0("\xFF"
           "a"),
       {"a"}},
      {"unfinished character dropped at the wait", {{0, "\xE2\x96"}, {50, "", true}, {60, "a"}}, {"a"}},
  });
}

TEST(KeyDecoder, DeadlineIsSetOnlyWhileSomethingWaits) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.deadline());
  decoder.feed("\x1b", 100);
  // Has to stop the test on failure, since the next line dereferences the value.
  ASSERT_TRUE(decoder.deadline());
  EXPECT_EQ(*decoder.deadline(), 100 + KeyDecoder::EscTimeout);
  decoder.feed("[", 120);
  EXPECT_EQ(*decoder.deadline(), 120 + KeyDecoder::EscTimeout);
  // The final byte completes the arrow key, so nothing is pending and a caller may block without a
  // time limit.
  decoder.feed("A", 130);
  EXPECT_FALSE(decoder.deadline());
}

}  // namespace
}  // namespace platform::terminal
