// Runs a whole program in-process on the fake machine. A keyboard script
// that runs dry fails the test and shows the screen as it was.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "platform/fake/fake_machine.h"

namespace testing_support {

// Returns the program's exit status, or nothing when the script ran dry.
inline std::optional<int> RunScripted(const std::function<int()>& program) {
  try {
    return program();
  } catch (const platform::fake::ScriptExhausted& dry) {
    ADD_FAILURE() << "the program asked for a key the script does not hold; the screen was:\n" << dry.screen;
    return std::nullopt;
  }
}

// The attribute bytes of the screen as 25 rows of 160 hex digits.
inline std::string AttributeMap(const platform::Video& video) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int row = 1; row <= platform::Video::Rows; ++row) {
    for (int column = 1; column <= platform::Video::Columns; ++column) {
      std::uint8_t a = video.attribute(row, column);
      out += hex[a >> 4];
      out += hex[a & 15];
    }
    out += '\n';
  }
  return out;
}

// Compares the screen (text and attributes) with tests/golden/<name>.txt.
// With RK_UPDATE_GOLDEN set the file is written instead, to be reviewed by
// hand before it is committed.
inline void ExpectGoldenScreen(const platform::Video& video, const std::string& name) {
  std::string actual = platform::fake::ScreenText(video) + "\n" + AttributeMap(video);
  std::string path = std::string(RK_GOLDEN_DIR) + "/" + name + ".txt";
  if (std::getenv("RK_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.is_open()) << "missing golden screen " << path << "; the screen is:\n" << actual;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << "screen differs from " << path;
}

}  // namespace testing_support
