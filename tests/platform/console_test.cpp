/*
 * Drives the console and reads text and cursor back from the Video it writes to. The later tests
 * turn to FakeMachine, whose scripted keys and printer take the place of devices, and check how it
 * reports a script that has run out and a printer that is offline.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_machine.h"

namespace platform {
namespace {

using fake::RowText;

TEST(Console, TextWrapsPastColumn80) {
  Video video;
  Console console(video);
  console.locate(1, 1);
  console.print(std::string(85, 'x'));
  EXPECT_EQ(RowText(video, 1), std::string(80, 'x'));
  // The sixth cell was not written, so it still holds NUL and not a blank; a plain "\0" literal
  // would add nothing to the expected text.
  EXPECT_EQ(RowText(video, 2).substr(0, 6), "xxxxx" + std::string(1, '\0'));
  EXPECT_EQ(video.cursorRow, 2);
  EXPECT_EQ(video.cursorColumn, 6);
}

TEST(Console, NewLineOnTheLastRowScrollsInTheCurrentColour) {
  Video video;
  Console console(video);
  console.color(7, 1);
  console.clear();
  console.locate(1, 1);
  console.print("top");
  console.locate(2, 1);
  console.print("second");
  console.locate(25, 1);
  console.print("bottom\n");
  EXPECT_EQ(RowText(video, 1).substr(0, 6), "second");
  EXPECT_EQ(RowText(video, 24).substr(0, 6), "bottom");
  EXPECT_EQ(RowText(video, 25), std::string(80, ' '));
  // Background 1 gives the high digit and foreground 7 the low one; the last column shows that the
  // whole new row is coloured.
  EXPECT_EQ(video.attribute(25, 80), 0x17);
  EXPECT_EQ(video.cursorRow, 25);
  EXPECT_EQ(video.cursorColumn, 1);
}

TEST(Console, ColourBackAndLocate) {
  Video video;
  Console console(video);
  console.color(20, 1);  // 16 and up blink
  // 20 is 16 + 4: blink gives 0x80, background 1 gives 0x10 and colour 4 the rest.
  EXPECT_EQ(console.attribute(), 0x94);
  console.locate(3, 1);
  console.back();
  EXPECT_EQ(video.cursorRow, 2);
  EXPECT_EQ(video.cursorColumn, 80);
  console.locate(40, 0);
  EXPECT_EQ(video.cursorRow, 25);
  EXPECT_EQ(video.cursorColumn, 1);
}

TEST(FakeMachine, KeyboardThatRunsDryShowsTheScreen) {
  fake::FakeMachine machine;
  Console(machine.video).print("HELLO");
  machine.keys.type("ab");
  machine.keys.press(fake::Keys::Up);
  EXPECT_EQ(machine.keyboard().read(), "a");
  EXPECT_EQ(machine.keyboard().read(), "b");
  // The length is given because the key's text starts with NUL, where a plain literal would end.
  EXPECT_EQ(machine.keyboard().read(), std::string("\0H", 2));
  // Caught by hand because the screen carried by the exception is checked too.
  try {
    machine.keyboard().waitAvailable();
    FAIL() << "an empty script must end the test";
  } catch (const fake::ScriptExhausted& e) {
    EXPECT_EQ(e.screen.substr(0, 5), "HELLO");
  }
}

TEST(FakeMachine, OfflinePrinterRaises) {
  fake::FakeMachine machine;
  machine.lpt.offline = true;
  EXPECT_THROW(machine.printer().open(), RuntimeError);
  machine.lpt.offline = false;
  machine.printer().open();
  machine.printer().write("x");
  EXPECT_EQ(machine.lpt.output, "x");
}

}  // namespace
}  // namespace platform
