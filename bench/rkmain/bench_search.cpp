// Builds a catalogue of ten million data records (100 volumes of 100,000
// files on 20 tapes) in a scratch directory and times three searches run
// through search and restore on the fake machine with a scripted keyboard:
// an exact file name search with a few finds, a *.TXT wildcard search with
// about half a million finds, and a path search with subdirectories. Each line
// shows the time and the peak memory after the search.
//
//   bench_search [directory] [files per volume] [keep]
//
// The directory (default: a new one under /tmp) is removed at the end unless
// a third argument "keep" is given.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "catalogue/append.h"
#include "catalogue/list_form.h"
#include "catalogue/records.h"
#include "platform/fake/fake_machine.h"
#include "rkmain/search/search.h"
#include "screen/program.h"
#include "screen/session.h"

namespace {

using bench::Clock;
using bench::Megabytes;
using bench::PeakKilobytes;
using bench::Seconds;

constexpr int Volumes = 100;
constexpr int Tapes = 20;

// A name unique to the whole catalogue: a three-letter stem that says what
// the file is, five base-36 digits of its number, and an extension drawn from
// a mix in which one file in twenty is a .TXT.
std::string UniqueName(std::uint64_t number) {
  static const char* const stems[] = {"RPT", "DOC", "SRC", "IMG", "LOG", "MEM", "INV", "LTR"};
  static const char* const exts[] = {".TXT", ".DOC", ".CPP", ".H",   ".C",   ".OBJ", ".EXE",
                                     ".DLL", ".DAT", ".BAK", ".WK1", ".DBF", ".BAT", ".INI",
                                     ".HLP", ".PCX", ".ZIP", ".LST", ".MAP", ".ASM"};
  std::string digits;
  for (std::uint64_t rest = number; digits.size() < 5; rest /= 36)
    digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[rest % 36]);
  return stems[(number * 7) % 8] + digits + exts[(number * 13) % 20];
}

// One volume as a working disk of the time: the boot files and \DOS\ (the
// same names on every volume), then one user's projects, directories of
// nine files several levels deep; every twentieth volume also has the user's
// BUDGET.WK1, so that an exact search finds a few.
void AddVolume(int volume, std::uint64_t files) {
  catalogue::VolumeAppender appender("TAPE" + std::to_string(volume % Tapes + 1),
                                     std::to_string(volume / Tapes + 1), "12-20-2026", "10:30:00");
  static const char* const dos[] = {"COMMAND.COM", "FORMAT.COM", "EDIT.COM",
                                    "MEM.EXE",     "XCOPY.EXE",  "README.TXT"};
  std::uint64_t added = 0;
  for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS"}) appender.Add(name, "\\"), ++added;
  for (const char* name : dos) appender.Add(name, "\\DOS\\"), ++added;
  const std::string user = "\\USERS\\USER" + std::to_string(volume % 13) + "\\";
  if (volume % 20 == 3) appender.Add("BUDGET.WK1", user + "ACCOUNTS\\"), ++added;
  for (std::uint64_t f = 0; added < files; ++f, ++added) {
    std::uint64_t dir = f / 9;
    appender.Add(
        UniqueName(static_cast<std::uint64_t>(volume) * files + f),
        user + "PROJECTS\\P" + std::to_string(dir / 40) + "\\SRC\\D" + std::to_string(dir % 40) + "\\");
  }
  appender.Commit();
}

void Generate(std::uint64_t files) {
  catalogue::CreateKeyBackupFile();
  catalogue::CreateDataBackupFile();
  {
    catalogue::ListWriter key(catalogue::KeyFileName, catalogue::ListWriter::Mode::Create);
    key.Text(catalogue::KeyFileIdText);
    for (std::int64_t digit : catalogue::NewKeyCounter) key.Number(digit);
    key.EndLine();
    key.Close();
    catalogue::ListWriter dat(catalogue::DataFileName, catalogue::ListWriter::Mode::Create);
    dat.Text(catalogue::DataFileIdText).EndLine();
    dat.Close();
  }
  for (int v = 0; v < Volumes; ++v) AddVolume(v, files);
}

// Runs search and restore once with the keys typed, as the main menu calls
// it. The keys must take the function through to its exit.
void Search(const char* what, const std::string& keys) {
  platform::fake::FakeMachine machine;
  machine.ram.bytes = 1LL << 32;  // room for a find table of 100,000 finds, as on the real machine
  machine.keys.type(keys);
  screen::Session session(machine);
  session.windows.OpenWindow(4, 13, 4, 55, 0x1F, 9, 2, 1);  // the main screen's title
  auto t = Clock::now();
  try {
    rkmain::search::SearchRestore(session, [] { throw screen::ProgramEnd{7}; });
  } catch (const platform::fake::ScriptExhausted& dry) {
    std::printf("%s: the keys ran out; the screen was:\n%s\n", what, dry.screen.c_str());
    std::exit(2);
  }
  double seconds = Seconds(t);
  // Finds as the view file holds them: a "Find #" line each, or after a
  // wildcard search one line each that is not a continuation (those start
  // with blanks) below the three head lines.
  std::uint64_t finds = 0, lines = 0;
  bool wildcard = false;
  {
    catalogue::LineReader view("spooldb.vew");
    std::string_view line;
    while (view.Next(line)) {
      ++lines;
      if (lines == 1) wildcard = line.starts_with("Searching for Files ");
      if (wildcard ? lines > 3 && !line.starts_with(" ") : line.starts_with("Find #")) ++finds;
    }
  }
  std::printf("%-42s %8llu finds %7.2f s  spooldb.vew %6.1f MB  peak %ld KB\n", what,
              static_cast<unsigned long long>(finds), seconds, Megabytes("spooldb.vew"), PeakKilobytes());
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  const std::string dir = bench::EnterScratchDirectory(argc > 1 ? argv[1] : "", "rk-bench-search");
  if (dir.empty()) return 1;
  std::printf("catalogue in %s\n", dir.c_str());

  auto t = Clock::now();
  if (!std::filesystem::exists(catalogue::DataFileName)) Generate(files);
  std::printf("catalogue of %llu data records in %d volumes: %.2f s (spooldb.dat %.0f MB), peak %ld KB\n",
              static_cast<unsigned long long>(files) * Volumes, Volumes, Seconds(t),
              Megabytes(catalogue::DataFileName), PeakKilobytes());
  {
    std::FILE* cfg = std::fopen("rkfndfil.cfg", "wb");
    std::fputs("100000\r\n", cfg);
    std::fclose(cfg);
  }

  // F, the name, ENTER at the last confirmation; N at the view question, N at
  // the choice of finds, ENTER at the search type to leave.
  Search("exact name BUDGET.WK1", "FBUDGET.WK1\r\rNN\r\r");
  // The view comes at once: N at its first page, R, N at the view question,
  // ENTER at the no-restore window, ENTER to leave.
  Search("wildcard *.TXT (one file in twenty)", "F*.TXT\r\rNRN\r\r");
  // Path, subdirectories Y, ENTER; the finds are the volumes of USER3.
  Search("path \\USERS\\USER3\\ with subdirectories", "P\\USERS\\USER3\\\rY\rNN\r\r");

  std::filesystem::current_path("/");
  if (argc <= 3 || std::string(argv[3]) != "keep") std::filesystem::remove_all(dir);
  return 0;
}
