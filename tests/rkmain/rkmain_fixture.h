// A main program run on the fake machine in a scratch catalogue folder.
#pragma once

#include <gtest/gtest.h>

#include "platform/fake/fake_machine.h"
#include "rkmain/rkmain.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch.h"

namespace rkmain_test {

namespace Keys = platform::fake::Keys;
using platform::fake::RowText;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;

inline const std::string KeyHeaderLine = "\"Reelkeep V 1.3 Catalogue of backup tapes\",48,48,48,48\r\n";
inline const std::string DataHeaderLine = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";

class MainProgramTest : public ::testing::Test {
 protected:
  MainProgramTest() {
    WriteFile("tape", "#!/bin/sh\n");
    machine.config.values["RK_TAPE"] = (scratch.path() / "tape").string();
  }
  // A catalogue folder that rkmain accepts without a question.
  void CatalogueReady() {
    WriteFile("spooldb.key", KeyHeaderLine);
    WriteFile("spooldb.dat", DataHeaderLine);
    WriteFile("spooldb.kbk", "\"Initialization of Key backup file.\"\r\n");
    WriteFile("spooldb.dbk", "\"Initialization of Data backup file.\"\r\n");
  }
  std::optional<int> Run(const std::vector<std::string>& args = {}) {
    return testing_support::RunScripted([&] { return rkmain::run(machine, args); });
  }
  // Runs until the script runs dry at a key wait, for the screen there.
  void RunUntilWait(const std::vector<std::string>& args = {}) {
    EXPECT_THROW(rkmain::run(machine, args), platform::fake::ScriptExhausted);
  }
  bool ScreenHas(const std::string& text) const {
    for (int row = 1; row <= 25; ++row)
      if (RowText(machine.video, row).find(text) != std::string::npos) return true;
    return false;
  }

  testing_support::ScratchDir scratch;
  platform::fake::FakeMachine machine;
};

}  // namespace rkmain_test
