// The catalogue program on the fake machine, in a scratch catalogue folder,
// with a stand-in tape program that writes listings from a table.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_machine.h"
#include "rk_ct/rk_ct.h"
#include "screen/session.h"
#include "tests/support/listing_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch.h"

namespace rk_ct_test {

namespace Keys = platform::fake::Keys;
using platform::fake::RowText;
using testing_support::DataHeader;
using testing_support::DataLine;
using testing_support::Date;
using testing_support::Dir;
using testing_support::EndLine;
using testing_support::Entry;
using testing_support::EntryLine;
using testing_support::Exists;
using testing_support::File;
using testing_support::KeyHeader;
using testing_support::KeyLine;
using testing_support::Lines;
using testing_support::Mark;
using testing_support::Pad;
using Files = testing_support::CatalogueFiles;
using testing_support::Catalogue;
using testing_support::ReadFile;
using testing_support::Time;
using testing_support::VolumeLine;
using testing_support::WriteFile;

// --- Catalogue file lines -------------------------------------------------

inline const std::string FreshKeyHeader = KeyHeader(48, 48, 48, 48);

// --- Listings ---------------------------------------------------------------

// The head of a listing up to and including its status line.
inline std::vector<std::string> Head(const std::string& status) {
  return {"Reelkeep test tape program", "Drive folder: /tapes/one", "Waiting for tape in drive...",
          "Tape in drive", status};
}

// A listed volume: the head with an empty status line, the volume lines and
// the entry lines as given.
inline std::string ListedLines(const std::string& volume, const std::vector<std::string>& entryLines,
                               const std::string& date = Date, const std::string& time = Time) {
  std::vector<std::string> lines = Head("");
  lines.insert(lines.end(), {"Searching", VolumeLine(volume), "Description: nightly",
                             "Created on " + date + " at " + time + " by backup", "", "Name          Size"});
  lines.insert(lines.end(), entryLines.begin(), entryLines.end());
  lines.push_back(EndLine);
  return Lines(lines);
}
inline std::string Listed(const std::string& volume, const std::vector<Entry>& entries,
                          const std::string& date = Date, const std::string& time = Time) {
  std::vector<std::string> entryLines;
  for (const Entry& e : entries) entryLines.push_back(EntryLine(e));
  return ListedLines(volume, entryLines, date, time);
}
// A volume that the tape program does not list: the head with that status.
inline std::string NotListed(const std::string& status) { return Lines(Head(status)); }
inline std::string EndOfTape(const std::string& volume) {
  return NotListed("Volume " + volume + " Volume not found.");
}
inline std::string ChainedListing(const std::string& volume) {
  return NotListed("Volume " + volume + " is continued from the volume before.");
}

// The recording display: the rows of the screen (code page 437) at every
// present, so that texts shown one after another can be checked in order.
class RecordingDisplay : public platform::fake::FakeDisplay {
 public:
  void present(const platform::Video& video) override {
    FakeDisplay::present(video);
    std::vector<std::string> rows;
    for (int row = 1; row <= platform::Video::Rows; ++row) rows.push_back(RowText(video, row));
    shown.push_back(std::move(rows));
  }
  std::vector<std::vector<std::string>> shown;
};

class RecordingMachine : public platform::fake::FakeMachine {
 public:
  platform::Display& display() override { return recorder; }
  RecordingDisplay recorder;
};

class CatalogueProgramTest : public ::testing::Test {
 protected:
  CatalogueProgramTest() {
    machine.programs.handler = [this](const std::vector<std::string>& argv, const std::string& out) {
      return TapeProgram(argv, out);
    };
    machine.config.values["RK_TAPE"] = "/opt/test/tape";
    FreshCatalogue();
  }

  void FreshCatalogue() {
    WriteFile("spooldb.key", FreshKeyHeader);
    WriteFile("spooldb.dat", DataHeader);
    WriteFile("spooldb.kbk", "\"Initialization of Key backup file.\"\r\n");
    WriteFile("spooldb.dbk", "\"Initialization of Data backup file.\"\r\n");
  }

  // The stand-in tape program: "search *.* /p/s/v=N" writes the listing of
  // volume N (the end of the tape for volumes not in the table), "label X"
  // is recorded.
  int TapeProgram(const std::vector<std::string>& argv, const std::string& out) {
    EXPECT_EQ(argv.at(0), "/opt/test/tape");
    if (argv.at(1) == "label") {
      labels.push_back(argv.at(2));
      return 0;
    }
    EXPECT_EQ(argv.at(1), "search");
    EXPECT_EQ(argv.at(2), "*.*");
    const std::string prefix = "/p/s/v=";
    EXPECT_EQ(argv.at(3).substr(0, prefix.size()), prefix);
    std::string volume = argv.at(3).substr(prefix.size());
    searches.push_back(volume);
    EXPECT_EQ(out, "tempfile.lib");
    auto it = tape.find(volume);
    WriteFile(out, it != tape.end() ? it->second : EndOfTape(volume));
    return 0;
  }

  // Keys: a Tape ID, the rename answer and a volume entry, each ended by
  // ENTER where it is a field.
  void Request(const std::string& tapeId, const std::string& rename, const std::string& volumes) {
    machine.keys.type(tapeId + "\r" + rename + volumes + "\r");
  }

  // Runs the program to its end; the exit status, or nothing when the keys
  // ran out.
  std::optional<int> Run() {
    return testing_support::RunScripted([&] { return rk_ct::RunOn(session); });
  }
  // Runs until the program waits for a key that the script does not hold.
  void RunUntilWait() { EXPECT_THROW(rk_ct::RunOn(session), platform::fake::ScriptExhausted); }

  bool ScreenHas(const std::string& text) const {
    for (int row = 1; row <= 25; ++row)
      if (RowText(machine.video, row).find(text) != std::string::npos) return true;
    return false;
  }
  // True when some presented screen held the text.
  bool ShownAtSomePoint(const std::string& text) const {
    for (const auto& rows : machine.recorder.shown)
      for (const auto& row : rows)
        if (row.find(text) != std::string::npos) return true;
    return false;
  }
  // What columns first to last of one row showed at the presents, in
  // order, blanks trimmed and repeats left out.
  std::vector<std::string> RowHistory(int row, int first, int last) const {
    std::vector<std::string> history;
    for (const auto& rows : machine.recorder.shown) {
      const std::string text = rows[static_cast<std::size_t>(row - 1)].substr(
          static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
      std::size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
      std::string trimmed = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
      if (history.empty() || history.back() != trimmed) history.push_back(trimmed);
    }
    return history;
  }

  testing_support::ScratchDir scratch;
  RecordingMachine machine;
  screen::Session session{machine};
  std::map<std::string, std::string> tape;  // volume text -> listing
  std::vector<std::string> searches;
  std::vector<std::string> labels;
};

}  // namespace rk_ct_test
