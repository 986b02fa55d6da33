// The print program on the fake machine, in a scratch catalogue folder.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_machine.h"
#include "rk_pt/rk_pt.h"
#include "screen/session.h"
#include "tests/support/listing_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch.h"

namespace rk_pt_test {

namespace Keys = platform::fake::Keys;
using platform::fake::RowText;
using testing_support::DataHeader;
using testing_support::DataLine;
using testing_support::Exists;
using testing_support::KeyLine;
using testing_support::Lines;
using testing_support::Mark;
using testing_support::Pad;
using testing_support::ReadFile;
using testing_support::WriteFile;

inline const std::string KeyHeader = testing_support::KeyHeader(48, 48, 48, 52);

inline std::string Dashes() { return std::string(8, ' ') + std::string(68, '-'); }

// The catalogue files in the current directory: their headers and the
// records given.
inline void Catalogue(const std::string& keyRecords, const std::string& dataRecords) {
  WriteFile("spooldb.key", KeyHeader + keyRecords);
  WriteFile("spooldb.dat", DataHeader + dataRecords);
}

class PrintProgramTest : public ::testing::Test {
 protected:
  // Runs the program to its end; the exit status, or nothing when the keys
  // ran out.
  std::optional<int> Run() {
    return testing_support::RunScripted([&] { return rk_pt::RunOn(session); });
  }
  // Runs until the program waits for a key that the script does not hold.
  void RunUntilWait() { EXPECT_THROW(rk_pt::RunOn(session), platform::fake::ScriptExhausted); }

  bool ScreenHas(const std::string& text) const {
    for (int row = 1; row <= 25; ++row)
      if (RowText(machine.video, row).find(text) != std::string::npos) return true;
    return false;
  }
  std::string Row(int row) const { return RowText(machine.video, row); }
  // The attribute of one cell.
  int Attr(int row, int column) const { return machine.video.attribute(row, column); }

  testing_support::ScratchDir scratch;
  platform::fake::FakeMachine machine;
  screen::Session session{machine};
};

}  // namespace rk_pt_test
