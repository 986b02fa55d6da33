// The print program on the fake machine, in a scratch catalogue folder.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_machine.h"
#include "rk_pt/rk_pt.h"
#include "screen/session.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch.h"

namespace rk_pt_test {

namespace Keys = platform::fake::Keys;
using platform::fake::RowText;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;

inline const std::string KeyHeader = "\"Reelkeep V 1.3 Catalogue of backup tapes\",48,48,48,52\r\n";
inline const std::string DataHeader = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";
inline const std::string Mark = "\x18";

inline std::string KeyLine(const std::string& keyId, const std::string& tape, const std::string& volume,
                           const std::string& date = "12-20-2026", const std::string& time = "10:30:00") {
  return "\"" + keyId + "\",\"" + tape + "\",\"" + volume + "\",\"" + date + "\",\"" + time + "\"\r\n";
}
inline std::string DataLine(const std::string& keyId, const std::string& path, const std::string& name) {
  return "\"" + keyId + "\",\"" + path + "\",\"" + name + "\"\r\n";
}
// CR LF after each line.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& l : lines) bytes += l + "\r\n";
  return bytes;
}
inline std::string Dashes() { return std::string(8, ' ') + std::string(68, '-'); }

inline std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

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
