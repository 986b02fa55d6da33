// The automatic catalogue program on the fake machine, in a scratch
// catalogue folder, with a stand-in tape program that writes listings from a
// table and a display that keeps every screen presented.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_machine.h"
#include "rk_ac/rk_ac.h"
#include "screen/session.h"
#include "tests/support/listing_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch.h"

namespace rk_ac_test {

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

// The key header with only the last counter digit moved on.
inline std::string KeyHeader(int d4) { return testing_support::KeyHeader(48, 48, 48, d4); }

// --- Listings ---------------------------------------------------------------

// The head of a listing up to and including its status line.
inline std::vector<std::string> Head(const std::string& status) {
  return {"Reelkeep test tape program", "Waiting for tape in drive...", "Tape in drive", status};
}
inline std::string ListedLines(const std::string& volume, const std::vector<std::string>& entryLines,
                               const std::string& date = Date) {
  std::vector<std::string> lines = Head("");
  lines.insert(lines.end(), {"Searching", VolumeLine(volume),
                             "Created on " + date + " at " + Time + " by backup", "", "Name          Size"});
  lines.insert(lines.end(), entryLines.begin(), entryLines.end());
  lines.push_back(EndLine);
  return Lines(lines);
}
inline std::string Listed(const std::string& volume, const std::vector<Entry>& entries,
                          const std::string& date = Date) {
  std::vector<std::string> entryLines;
  for (const Entry& e : entries) entryLines.push_back(EntryLine(e));
  return ListedLines(volume, entryLines, date);
}
inline std::string NotListed(const std::string& status) { return Lines(Head(status)); }
inline std::string EndOfTape(const std::string& volume) {
  return NotListed("Volume " + volume + " Volume not found.");
}

// --- The machine ------------------------------------------------------------

// Keeps a copy of the screen at every present.
class RecordingDisplay : public platform::fake::FakeDisplay {
 public:
  void present(const platform::Video& video) override {
    FakeDisplay::present(video);
    shown.push_back(video);
  }
  std::vector<platform::Video> shown;
};

// The scripted keyboard, keeping a copy of the screen at every key read (a
// real terminal shows the screen whenever the program waits for a key).
class ShowingKeyboard : public platform::Keyboard {
 public:
  ShowingKeyboard(platform::fake::ScriptedKeyboard& keys, const platform::Video& video,
                  RecordingDisplay& recorder)
      : keys_(keys), video_(video), recorder_(recorder) {}
  bool available() override { return keys_.available(); }
  std::string read() override {
    recorder_.shown.push_back(video_);
    return keys_.read();
  }
  void waitAvailable() override { keys_.waitAvailable(); }

 private:
  platform::fake::ScriptedKeyboard& keys_;
  const platform::Video& video_;
  RecordingDisplay& recorder_;
};

class RecordingMachine : public platform::fake::FakeMachine {
 public:
  platform::Display& display() override { return recorder; }
  platform::Keyboard& keyboard() override { return showing; }
  RecordingDisplay recorder;
  ShowingKeyboard showing{keys, video, recorder};
};

class AutoCatalogueTest : public ::testing::Test {
 protected:
  AutoCatalogueTest() {
    Restart();
    WriteFile("spooldb.key", KeyHeader(48));
    WriteFile("spooldb.dat", DataHeader);
    WriteFile("spooldb.kbk", "\"Initialization of Key backup file.\"\r\n");
    WriteFile("spooldb.dbk", "\"Initialization of Data backup file.\"\r\n");
  }

  // A new machine and session, for the next run of a table of cases.
  void Restart(long long freeBytes = 600000) {
    session.reset();
    machine = std::make_unique<RecordingMachine>();
    machine->ram.bytes = freeBytes;
    machine->programs.handler = [this](const std::vector<std::string>& argv, const std::string& out) {
      return TapeProgram(argv, out);
    };
    machine->config.values["RK_TAPE"] = "/opt/test/tape";
    session = std::make_unique<screen::Session>(*machine);
    searches.clear();
  }

  // "search *.* /p/s/v=N" writes the listing of volume N from the table, the
  // end of the tape for volumes not in it.
  int TapeProgram(const std::vector<std::string>& argv, const std::string& out) {
    EXPECT_EQ(argv.at(0), "/opt/test/tape");
    EXPECT_EQ(argv.at(1), "search");
    EXPECT_EQ(argv.at(2), "*.*");
    const std::string prefix = "/p/s/v=";
    EXPECT_EQ(argv.at(3).substr(0, prefix.size()), prefix);
    const std::string volume = argv.at(3).substr(prefix.size());
    searches.push_back(volume);
    EXPECT_EQ(out, "tempfile.lib");
    auto it = tape.find(volume);
    WriteFile(out, it != tape.end() ? it->second : EndOfTape(volume));
    return 0;
  }

  // A stand-in tape program for runs of the real program: a script in the
  // folder "listings" of the scratch directory that prints the listing of
  // the table for the volume asked for, or the end of the tape, after a
  // pause of `pause` seconds (a tape takes its time). Returns its path.
  std::string WriteTapeProgram(const std::string& pause = "0") {
    const std::string folder = (scratch.path() / "listings").string();
    std::filesystem::create_directories(folder);
    for (const auto& [volume, listing] : tape) WriteFile(folder + "/" + volume + ".lib", listing);
    WriteFile(folder + "/end.lib", EndOfTape("@V@"));
    const std::string program = folder + "/tape";
    WriteFile(program,
              "#!/bin/sh\n"
              "sleep " +
                  pause +
                  "\n"
                  "v=${3#/p/s/v=}\n"
                  "d=$(dirname \"$0\")\n"
                  "if [ -f \"$d/$v.lib\" ]; then exec cat \"$d/$v.lib\"; fi\n"
                  "exec sed \"s/@V@/$v/\" \"$d/end.lib\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
  }

  // Runs the program on the command tail (split at blanks, as a shell does).
  std::optional<int> Run(const std::string& tail) {
    std::vector<std::string> args;
    std::size_t at = 0;
    while ((at = tail.find_first_not_of(' ', at)) != std::string::npos) {
      std::size_t end = tail.find(' ', at);
      args.push_back(tail.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end;
    }
    return testing_support::RunScripted([&] { return rk_ac::RunOn(*session, args); });
  }

  // The first screen presented that held the text on some row.
  std::optional<platform::Video> FirstShownWith(const std::string& text) const {
    for (const auto& video : machine->recorder.shown)
      for (int row = 1; row <= 25; ++row)
        if (RowText(video, row).find(text) != std::string::npos) return video;
    return std::nullopt;
  }
  // The last screen presented that held the text on some row.
  std::optional<platform::Video> LastShownWith(const std::string& text) const {
    for (auto it = machine->recorder.shown.rbegin(); it != machine->recorder.shown.rend(); ++it)
      for (int row = 1; row <= 25; ++row)
        if (RowText(*it, row).find(text) != std::string::npos) return *it;
    return std::nullopt;
  }
  bool ShownAtSomePoint(const std::string& text) const { return LastShownWith(text).has_value(); }
  // The texts one row of the window showed, in order, trimmed, repeats left
  // out.
  std::vector<std::string> RowHistory(int row, int first, int last) const {
    std::vector<std::string> history;
    for (const auto& video : machine->recorder.shown) {
      const std::string text =
          RowText(video, row)
              .substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
      std::size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
      std::string trimmed = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
      if (history.empty() || history.back() != trimmed) history.push_back(trimmed);
    }
    return history;
  }

  // The screen the exit sequence leaves: cleared, grey on black.
  void ExpectExitScreen() const {
    EXPECT_EQ(RowText(machine->video, 12), std::string(80, ' '));
    EXPECT_EQ(machine->video.attribute(12, 1), 0x07);
    EXPECT_TRUE(LastShownWith(std::string(80, '\xCD')).has_value());
  }

  testing_support::ScratchDir scratch;
  std::unique_ptr<RecordingMachine> machine;
  std::unique_ptr<screen::Session> session;
  std::map<std::string, std::string> tape;  // volume text -> listing
  std::vector<std::string> searches;
};

}  // namespace rk_ac_test
