// Times the searches for a file by its name against the tools a user would
// pick to answer "where is this file", built from the same catalogue in the
// same run: plocate (its database built by plocate-build from the full path
// of every file, /TAPE/VOLUME/PATH/NAME) and SQLite (a table of tape, volume,
// path and name with an index on the name), with `cat spooldb.dat` as the
// plain tool. When the catalogue has a name index beside it the searches are
// timed without it first (its files moved aside) and then with it; when
// rk_find can rebuild it (`rk_find --reindex`) the rebuild is timed and the
// searches are timed after it. So one run gives the figures before and after.
//
//   bench_name_index DIR [runs [NAME [GLOB [SCRATCH]]]]
//
// DIR holds a catalogue made by `bench_search DIR generate RECORDS`; NAME is
// an exact file name in it (default BUDGET.WK1), GLOB a pattern with a
// literal prefix and thousands of finds (default RPT0A*.TXT: about 4,700
// finds at ten million records). SCRATCH (default: a new folder under /tmp,
// removed at the end) holds the anchors' databases, a catalogue of 100,000
// records made by `bench_search SCRATCH/small generate 100000` and the
// copies of DIR that the appends and deletions change; a SCRATCH given is
// kept, and its anchors are used again while the data file is the one they
// were built from.
//
// Every search runs as a process, its output to /dev/null, `runs` times
// (default 5), all interleaved, after one run that counts the finds and
// warms the page cache: rk_find in any case and with -s, on all cores and
// with RK_SEARCH_THREADS=1, with its peak memory (the child's ru_maxrss);
// plocate for the exact name ('*/NAME': a glob matched against the whole
// path, which must end in /NAME; '\NAME' is a substring in plocate), in any
// case (-i) and the pattern (-b GLOB, matched against the whole base name);
// sqlite3 for `name = NAME`, `name GLOB GLOB` and `name = NAME COLLATE
// NOCASE`. The main program's exact-name search from the ENTER that starts
// it to the screen after it is timed too, on DIR and on the 100,000-record
// catalogue. The medians are compared.
//
// Then, on copies of DIR without the index (the writers told not to keep
// one) and with it, a volume of 100,000 files is appended and deleted
// again, `runs` times, against `cp` of the key and data files.
//
// plocate and sqlite3 are needed only here: apt-get install -y plocate sqlite3.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/rkmain/screen_search.h"
#include "catalogue/change/append.h"
#include "catalogue/change/delete.h"
#include "catalogue/change/index_upkeep.h"
#include "catalogue/store/file_names.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::LoadAverage;
using bench::Median;
using bench::ProgramRun;
using bench::RunProgram;
using bench::Seconds;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_name_index: %s\n", what.c_str());
  std::exit(1);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

double Megabytes(const fs::path& file) { return static_cast<double>(fs::file_size(file)) / 1e6; }

// The program on PATH, or in the system folders where plocate-build is.
std::string Which(const std::string& program) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
  return "";
}

// A child's ru_maxrss is never below the peak of the process it was forked
// from (exec keeps the larger of the two), so the programs are started from
// a launcher: this program run anew with --spawn, small, which runs the
// program, times it and writes its time, peak and status to descriptor 3,
// with its own peak as the floor below which no peak can be read.
constexpr char SpawnFlag[] = "--spawn";
std::string g_self;            // this program
long g_launcherKilobytes = 0;  // the largest launcher's own peak seen

// bench_name_index --spawn OUTPUT [NAME=VALUE...] -- PROGRAM [ARG...]
int Spawn(int argc, char** argv) {
  std::vector<std::string> environment, program;
  int at = 3;
  for (; at < argc && std::string(argv[at]) != "--"; ++at) environment.push_back(argv[at]);
  for (++at; at < argc; ++at) program.push_back(argv[at]);
  ::fcntl(3, F_SETFD, FD_CLOEXEC);  // not for the program
  // The peak of this launcher's own memory (not its ru_maxrss, which holds
  // that of the benchmark it was started from).
  long own = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) own = std::atol(line.c_str() + 6);
  const ProgramRun run = RunProgram(program, environment, argv[2]);
  const std::string result = std::to_string(run.seconds) + " " + std::to_string(run.peakKilobytes) + " " +
                             std::to_string(run.status) + " " + std::to_string(own) + "\n";
  return ::write(3, result.data(), result.size()) == static_cast<ssize_t>(result.size()) ? 0 : 1;
}

// Runs a program through the launcher; its run must succeed (exit status at
// most `allowed`).
ProgramRun MustRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                   const std::string& output = "/dev/null", int allowed = 0) {
  std::vector<std::string> launcher = {g_self, SpawnFlag, output};
  launcher.insert(launcher.end(), environment.begin(), environment.end());
  launcher.push_back("--");
  launcher.insert(launcher.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& arg : launcher) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) Fail("no pipe");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(result[1], 3) < 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(result[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ProgramRun run;
  long own = 0;
  std::istringstream fields(text);
  if (!(fields >> run.seconds >> run.peakKilobytes >> run.status >> own) || status != 0) run.status = 127;
  g_launcherKilobytes = std::max(g_launcherKilobytes, own);
  if (run.status > allowed) {
    std::string command;
    for (const std::string& arg : argv) command += Quoted(arg) + " ";
    Fail("failed (status " + std::to_string(run.status) + "): " + command);
  }
  return run;
}

std::uint64_t CountLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uint64_t lines = 0;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    lines += static_cast<std::uint64_t>(std::count(buffer, buffer + in.gcount(), '\n'));
    if (!in) break;
  }
  return lines;
}

// The files of a name index beside a catalogue's data file: every file in
// its folder named after the data file with a further suffix, except the
// proof of its lines (and that proof's work file), and the files a rebuild
// was seen to make in a folder that had only the catalogue's own files.
std::set<std::string> g_madeByRebuild;

std::vector<fs::path> IndexFiles(const fs::path& dir) {
  const std::string data = catalogue::DataFileName;
  const std::string proof = catalogue::ProofPathOf(data);
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const bool besideData = name.size() > data.size() + 1 &&
                            name.compare(0, data.size() + 1, data + ".") == 0 && name != proof &&
                            name != catalogue::ProofWorkPathOf(proof);
    if (besideData || g_madeByRebuild.count(name)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

double IndexMegabytes(const fs::path& dir) {
  double total = 0;
  for (const fs::path& file : IndexFiles(dir)) total += Megabytes(file);
  return total;
}

std::string DescribeIndex(const fs::path& dir) {
  const std::vector<fs::path> files = IndexFiles(dir);
  if (files.empty()) return "no index";
  std::string text;
  for (const fs::path& file : files) {
    char size[64];
    const double mb = Megabytes(file);
    if (mb < 1)
      std::snprintf(size, sizeof size, " %.1f KB", mb * 1e3);
    else
      std::snprintf(size, sizeof size, " %.1f MB", mb);
    text += (text.empty() ? "" : ", ") + file.filename().string() + size;
  }
  return text;
}

// Moves the index files of `dir` into `aside` (made when needed); returns
// how many.
std::size_t MoveIndexAside(const fs::path& dir, const fs::path& aside) {
  const std::vector<fs::path> files = IndexFiles(dir);
  if (!files.empty()) fs::create_directories(aside);
  for (const fs::path& file : files) fs::rename(file, aside / file.filename());
  return files.size();
}

void MoveIndexBack(const fs::path& aside, const fs::path& dir) {
  if (!fs::exists(aside)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(aside))
    fs::rename(entry.path(), dir / entry.path().filename());
  fs::remove(aside);
}

// The names of the files in a folder, to compare it before and after a
// rebuild.
std::set<std::string> FileNamesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  return names;
}

// What the anchors are built from: the data file's size and time of change.
std::string DataStamp(const fs::path& data) {
  const auto changed = fs::last_write_time(data).time_since_epoch().count();
  return std::to_string(fs::file_size(data)) + " " + std::to_string(changed) + "\n";
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Anchors {
  fs::path plocateDb, sqliteDb;
  double plocateBuild = -1, sqliteBuild = -1;  // seconds; -1 when built by an earlier run
};

// Lists every file of the catalogue with rk_find (tape, volume, date, time
// and the path with the name, separated by tabs) and writes them as the
// full paths plocate-build reads (/TAPE/VOLUME/PATH/NAME with /) and as rows
// for sqlite3's .import in its ascii mode (fields ended by 0x1F, rows by
// 0x1E, so that no text needs quoting); then builds both databases.
Anchors BuildAnchors(const std::string& rkFind, const fs::path& dir, const fs::path& scratch,
                     const std::string& plocateBuild) {
  Anchors anchors{scratch / "plocate.db", scratch / "files.sqlite"};
  const fs::path stamp = scratch / "anchors.stamp";
  const std::string dataStamp = DataStamp(dir / catalogue::DataFileName);
  if (fs::exists(stamp) && ReadText(stamp) == dataStamp && fs::exists(anchors.plocateDb) &&
      fs::exists(anchors.sqliteDb)) {
    std::printf("anchors of this data file kept from an earlier run in %s\n", scratch.c_str());
    return anchors;
  }
  fs::remove(stamp);
  const fs::path paths = scratch / "paths.txt", rows = scratch / "rows.txt";
  auto t = Clock::now();
  {
    std::FILE* in = ::popen((Quoted(rkFind) + " -C " + Quoted(dir.string())).c_str(), "r");
    if (!in) Fail("cannot run " + rkFind);
    std::ofstream pathsOut(paths, std::ios::binary), rowsOut(rows, std::ios::binary);
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::string fields[5];
    for (ssize_t got; (got = ::getline(&buffer, &capacity, in)) > 0;) {
      std::string_view line(buffer, static_cast<std::size_t>(got));
      if (line.back() == '\n') line.remove_suffix(1);
      std::size_t from = 0;
      for (int f = 0; f < 5; ++f) {
        const std::size_t tab = f < 4 ? line.find('\t', from) : std::string_view::npos;
        if (f < 4 && tab == std::string_view::npos)
          Fail("rk_find printed a line without five fields: " + std::string(line));
        fields[f] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
        from = tab + 1;
      }
      std::string& full = fields[4];
      const std::size_t cut = full.find_last_of("\\/") + 1;
      const std::string name = full.substr(cut), path = full.substr(0, cut);
      std::replace(full.begin(), full.end(), '\\', '/');
      pathsOut << '/' << fields[0] << '/' << fields[1] << full << '\n';
      rowsOut << fields[0] << '\x1f' << fields[1] << '\x1f' << path << '\x1f' << name << '\x1e';
    }
    std::free(buffer);
    if (::pclose(in) != 0) Fail("rk_find could not list the catalogue");
  }
  std::printf("every file listed by rk_find and written out for the anchors in %.1f s\n", Seconds(t));

  fs::remove(anchors.plocateDb);
  // -p: a list of paths, one a line; -l no: report a file without looking
  // whether it is there to see (these files are on tapes).
  anchors.plocateBuild =
      MustRun({plocateBuild, "-p", "-l", "no", paths.string(), anchors.plocateDb.string()}).seconds;
  fs::remove(paths);

  fs::remove(anchors.sqliteDb);
  const fs::path script = scratch / "build.sql";
  {
    std::ofstream sql(script);
    sql << "PRAGMA journal_mode=OFF;\nPRAGMA synchronous=OFF;\n"
           "CREATE TABLE files(tape TEXT, volume TEXT, path TEXT, name TEXT);\n"
           ".mode ascii\n.import "
        << rows.string()
        << " files\n"
           "CREATE INDEX files_name ON files(name);\n";
  }
  anchors.sqliteBuild = MustRun({"sqlite3", anchors.sqliteDb.string(), ".read " + script.string()}).seconds;
  fs::remove(script);
  fs::remove(rows);
  std::ofstream(stamp) << dataStamp;
  return anchors;
}

// One thing timed: a program run or the main program's search in process.
struct Measure {
  std::string label;
  std::vector<std::string> argv;         // empty for the main program's search
  std::vector<std::string> environment;  // for a program
  fs::path catalogue;                    // for the main program's search
  std::string threads;                   // for the main program's search
  std::vector<double> times;
  long peakKilobytes = 0;
  std::uint64_t finds = 0;
  double median() const { return Median(times); }
};

// The figures of one pass, by label.
using Figures = std::map<std::string, const Measure*>;

class Pass {
 public:
  explicit Pass(std::string title) : title_(std::move(title)) {}

  Measure& Program(std::string label, std::vector<std::string> argv,
                   std::vector<std::string> environment = {}) {
    Measure& m = measures_.emplace_back();
    m.label = std::move(label);
    m.argv = std::move(argv);
    m.environment = std::move(environment);
    return m;
  }
  Measure& ScreenSearch(std::string label, fs::path catalogue, std::string threads) {
    Measure& m = measures_.emplace_back();
    m.label = std::move(label);
    m.catalogue = std::move(catalogue);
    m.threads = std::move(threads);
    return m;
  }

  // One run of each that counts the finds, then `runs` rounds of all.
  void Run(int runs, const std::string& name, const fs::path& scratch) {
    const fs::path out = scratch / "finds.txt";
    const std::string keys = "F" + name + "\r\r";
    for (Measure& m : measures_) {
      if (m.argv.empty()) {
        RunScreenSearch(m, keys);
        continue;
      }
      // rk_find, plocate and sqlite3 exit 1 when nothing is found.
      MustRun(m.argv, m.environment, out.string(), 1);
      m.finds = CountLines(out);
    }
    fs::remove(out);
    for (int run = 0; run < runs; ++run) {
      for (Measure& m : measures_) {
        if (m.argv.empty()) {
          m.times.push_back(RunScreenSearch(m, keys));
          continue;
        }
        const ProgramRun r = MustRun(m.argv, m.environment, "/dev/null", 1);
        m.times.push_back(r.seconds);
        m.peakKilobytes = std::max(m.peakKilobytes, r.peakKilobytes);
      }
    }
  }

  const Measure& operator[](const std::string& label) const {
    for (const Measure& m : measures_)
      if (m.label == label) return m;
    Fail("no figure " + label);
  }

  // Each median with its ratio to `cat` and, for the rows that name one, to
  // an anchor.
  void Print(const std::map<std::string, std::vector<std::string>>& anchorsOf) const {
    const double cat = (*this)["cat spooldb.dat"].median();
    std::printf("\n%s (medians; load %.2f; a peak is read above the launcher's own %.1f MB)\n",
                title_.c_str(), LoadAverage(), static_cast<double>(g_launcherKilobytes) / 1024);
    for (const Measure& m : measures_) {
      std::printf("  %-52s %8.4f s  %6.3f of cat", m.label.c_str(), m.median(), m.median() / cat);
      if (!m.argv.empty() && m.label != "cat spooldb.dat")
        std::printf("  %8llu finds", static_cast<unsigned long long>(m.finds));
      if (m.peakKilobytes && m.label.rfind("rk_find", 0) == 0)
        std::printf("  peak %.1f MB", static_cast<double>(m.peakKilobytes) / 1024);
      if (auto a = anchorsOf.find(m.label); a != anchorsOf.end())
        for (const std::string& anchor : a->second)
          std::printf("  %.2f of %s", m.median() / (*this)[anchor].median(), anchor.c_str());
      std::printf("\n");
    }
  }

 private:
  static double RunScreenSearch(const Measure& m, const std::string& keys) {
    const fs::path back = fs::current_path();
    fs::current_path(m.catalogue);
    const double seconds = bench::ScreenSearch(keys, m.threads, false);
    fs::current_path(back);
    return seconds;
  }

  std::string title_;
  // A deque, so that the references handed out stay valid as it grows.
  std::deque<Measure> measures_;
};

// The searches of one pass.
void AddSearches(Pass& pass, const std::string& rkFind, const fs::path& dir, const fs::path& small,
                 const Anchors& anchors, const std::string& name, const std::string& glob) {
  const std::string data = (dir / catalogue::DataFileName).string(), c = dir.string();
  const std::string one = "RK_SEARCH_THREADS=1";
  auto sql = [&](const std::string& where) {
    return std::vector<std::string>{"sqlite3", "-readonly", anchors.sqliteDb.string(),
                                    "SELECT tape, volume, path, name FROM files WHERE " + where + ";"};
  };
  auto literal = [](const std::string& text) {
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
  };
  pass.Program("cat spooldb.dat", {"cat", data});
  pass.Program("rk_find NAME (any case), all cores", {rkFind, "-C", c, Lower(name)});
  pass.Program("rk_find -s NAME, all cores", {rkFind, "-s", "-C", c, name});
  pass.Program("rk_find NAME (any case), one thread", {rkFind, "-C", c, Lower(name)}, {one});
  pass.Program("rk_find -s NAME, one thread", {rkFind, "-s", "-C", c, name}, {one});
  pass.Program("rk_find GLOB (any case), all cores", {rkFind, "-C", c, Lower(glob)});
  pass.Program("rk_find -s GLOB, all cores", {rkFind, "-s", "-C", c, glob});
  pass.Program("rk_find GLOB (any case), one thread", {rkFind, "-C", c, Lower(glob)}, {one});
  pass.Program("rk_find -s GLOB, one thread", {rkFind, "-s", "-C", c, glob}, {one});
  pass.Program("rk_find NAME (any case), 100,000 records", {rkFind, "-C", small.string(), Lower(name)});
  pass.Program("rk_find -s NAME, 100,000 records", {rkFind, "-s", "-C", small.string(), name});
  pass.Program("plocate exact name ('*/NAME')", {"plocate", "-d", anchors.plocateDb.string(), "*/" + name});
  pass.Program("plocate any case (-i '*/name')",
               {"plocate", "-d", anchors.plocateDb.string(), "-i", "*/" + Lower(name)});
  pass.Program("plocate -b GLOB", {"plocate", "-d", anchors.plocateDb.string(), "-b", glob});
  pass.Program("SQLite name = NAME", sql("name = " + literal(name)));
  pass.Program("SQLite name GLOB GLOB", sql("name GLOB " + literal(glob)));
  pass.Program("SQLite name = name COLLATE NOCASE",
               sql("name = " + literal(Lower(name)) + " COLLATE NOCASE"));
  pass.ScreenSearch("rkmain NAME, ENTER to the screen, all cores", dir, "");
  pass.ScreenSearch("rkmain NAME, ENTER to the screen, 100,000 records", small, "");
  pass.ScreenSearch("rkmain NAME, ENTER to the screen, one thread", dir, "1");
  pass.ScreenSearch("rkmain NAME, one thread, 100,000 records", small, "1");
}

const std::map<std::string, std::vector<std::string>> AnchorsOf = {
    {"rk_find NAME (any case), all cores",
     {"plocate exact name ('*/NAME')", "plocate any case (-i '*/name')", "SQLite name = NAME",
      "SQLite name = name COLLATE NOCASE"}},
    {"rk_find -s NAME, all cores", {"plocate exact name ('*/NAME')", "SQLite name = NAME"}},
    {"rk_find NAME (any case), one thread", {"plocate exact name ('*/NAME')", "SQLite name = NAME"}},
    {"rk_find -s NAME, one thread", {"plocate exact name ('*/NAME')", "SQLite name = NAME"}},
    {"rk_find GLOB (any case), all cores", {"SQLite name GLOB GLOB", "plocate -b GLOB"}},
    {"rk_find -s GLOB, all cores", {"SQLite name GLOB GLOB", "plocate -b GLOB"}},
    {"rk_find GLOB (any case), one thread", {"SQLite name GLOB GLOB", "plocate -b GLOB"}},
    {"rk_find -s GLOB, one thread", {"SQLite name GLOB GLOB", "plocate -b GLOB"}},
    {"SQLite name = name COLLATE NOCASE", {"SQLite name = NAME"}},
};

// Appending a volume of 100,000 files to a copy of the catalogue and
// deleting it again, against cp of its key and data files.
struct Upkeep {
  std::vector<double> append, remove, cp;
};

std::string AddedName(std::uint64_t file) {
  static const char* const exts[] = {".TXT", ".DOC", ".CPP", ".H", ".OBJ", ".EXE", ".WK1", ".DBF"};
  return "ADD" + std::to_string(file) + exts[file % 8];
}

// One round on the copy in `copy`, the writers keeping the name index or
// told not to.
void UpkeepRound(const fs::path& copy, bool keepIndex, Upkeep& upkeep) {
  const fs::path back = fs::current_path();
  fs::current_path(copy);
  catalogue::KeepNameIndex(keepIndex);
  // The former backup a change before this one let go is freed by a thread
  // of its own; the copy is timed after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  upkeep.cp.push_back(bench::TimeCommand("cp spooldb.key copy.key && cp spooldb.dat copy.dat"));
  fs::remove("copy.key");
  fs::remove("copy.dat");
  auto t = Clock::now();
  {
    catalogue::VolumeAppender appender("ADDED", "1", "01-03-2027", "08:00:00");
    for (std::uint64_t f = 0; f < 100000; ++f)
      appender.Add(AddedName(f),
                   "\\ADDED\\P" + std::to_string(f / 1000) + "\\D" + std::to_string(f / 25 % 40) + "\\");
    appender.Commit();
  }
  upkeep.append.push_back(Seconds(t));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  t = Clock::now();
  const catalogue::DeletionCounts gone =
      catalogue::DeleteVolumes(catalogue::VolumeSelection::TapeVolume("ADDED", "1"));
  upkeep.remove.push_back(Seconds(t));
  if (gone.dataRecords != 100000) Fail("the deletion took " + std::to_string(gone.dataRecords) + " records");
  catalogue::KeepNameIndex(true);
  if (!keepIndex && !IndexFiles(".").empty()) Fail("the writers made a name index though told not to");
  fs::current_path(back);
}

void CopyCatalogue(const fs::path& from, const fs::path& to, bool withIndex) {
  fs::remove_all(to);
  fs::create_directories(to);
  const std::vector<fs::path> index = IndexFiles(from);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    const bool isIndex = std::find(index.begin(), index.end(), entry.path()) != index.end();
    if (isIndex && !withIndex) continue;
    fs::copy_file(entry.path(), to / entry.path().filename());
  }
}

void PrintGoal(const char* goal, std::optional<double> before, std::optional<double> after,
               const char* limit) {
  auto text = [](std::optional<double> v) {
    char out[32] = "-";
    if (v) std::snprintf(out, sizeof out, "%.3f", *v);
    return std::string(out);
  };
  std::printf("  %-62s %9s %9s   %s\n", goal, text(before).c_str(), text(after).c_str(), limit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == SpawnFlag) return Spawn(argc, argv);
  g_self = fs::read_symlink("/proc/self/exe").string();
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_name_index DIR [runs [NAME [GLOB [SCRATCH]]]]\n");
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string name = argc > 3 ? argv[3] : "BUDGET.WK1";
  const std::string glob = argc > 4 ? argv[4] : "RPT0A*.TXT";
  const fs::path data = dir / catalogue::DataFileName;
  if (!fs::exists(data)) Fail("no catalogue in " + dir.string() + " (bench_search DIR generate 10000000)");
  const std::string plocateBuild = Which("plocate-build");
  if (plocateBuild.empty() || Which("plocate").empty() || Which("sqlite3").empty()) {
    std::fprintf(stderr,
                 "bench_name_index needs plocate and sqlite3, for this benchmark only:\n"
                 "  apt-get install -y plocate sqlite3\n");
    return 2;
  }
  const bool keepScratch = argc > 5;
  fs::path scratch;
  if (keepScratch) {
    scratch = fs::absolute(argv[5]);
    fs::create_directories(scratch);
  } else {
    std::string pattern = (fs::temp_directory_path() / "bench-name-index-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Fail("cannot make a scratch folder");
    scratch = pattern;
  }
  const char* other = std::getenv("RK_FIND");
  const std::string rkFind = other && *other ? other : RK_FIND_PROGRAM;
  MustRun({rkFind, "--help"}, {}, (scratch / "help.txt").string());
  const bool reindex = ReadText(scratch / "help.txt").find("--reindex") != std::string::npos;
  fs::remove(scratch / "help.txt");

  std::printf("catalogue %s: spooldb.dat %.0f MB; %d runs; NAME %s, GLOB %s; scratch %s; load %.2f\n",
              dir.c_str(), Megabytes(data), runs, name.c_str(), glob.c_str(), scratch.c_str(), LoadAverage());
  std::printf("rk_find %s; it %s --reindex\n", rkFind.c_str(), reindex ? "has" : "has no");

  // The catalogue of 100,000 records, made as DIR was.
  const fs::path small = scratch / "small";
  if (!fs::exists(small / catalogue::DataFileName))
    MustRun({BENCH_SEARCH_PROGRAM, small.string(), "generate", "100000"});

  // Which files the index is: those a rebuild makes in a copy of the small
  // catalogue's own files.
  if (reindex) {
    const fs::path probe = scratch / "probe";
    fs::remove_all(probe);
    fs::create_directories(probe);
    for (const char* file : {catalogue::KeyFileName, catalogue::DataFileName, catalogue::KeyBackupFileName,
                             catalogue::DataBackupFileName, catalogue::RealNamesFileName})
      if (fs::exists(small / file)) fs::copy_file(small / file, probe / file);
    const std::set<std::string> present = FileNamesIn(probe);
    MustRun({rkFind, "-C", probe.string(), "--reindex"});
    for (const std::string& file : FileNamesIn(probe))
      if (!present.count(file) && file != catalogue::LockFileName &&
          file != catalogue::ProofPathOf(catalogue::DataFileName))
        g_madeByRebuild.insert(file);
    fs::remove_all(probe);
  }

  // Without the index first: its files set aside, if there are any.
  const fs::path aside = scratch / "index-aside", smallAside = scratch / "small-index-aside";
  const std::string foundIndex = DescribeIndex(dir);
  std::printf("name index at the start: %s%s\n", foundIndex.c_str(),
              foundIndex == "no index" ? "" : " (set aside for the pass without it)");
  const bool hadIndex = MoveIndexAside(dir, aside) > 0;
  MoveIndexAside(small, smallAside);

  Anchors anchors = BuildAnchors(rkFind, dir, scratch, plocateBuild);
  if (anchors.plocateBuild >= 0)
    std::printf("plocate-build %.1f s, SQLite import and index %.1f s\n", anchors.plocateBuild,
                anchors.sqliteBuild);
  {
    const ProgramRun plan = MustRun({"sqlite3", "-readonly", anchors.sqliteDb.string(),
                                     "EXPLAIN QUERY PLAN SELECT * FROM files WHERE name GLOB 'A*';"},
                                    {}, (scratch / "plan.txt").string());
    std::string text = ReadText(scratch / "plan.txt");
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::printf("SQLite's plan for GLOB: %s\n", text.c_str());
    fs::remove(scratch / "plan.txt");
    (void)plan;
  }
  MustRun({"cat", data.string()});  // the page cache warm

  Pass before("without a name index");
  AddSearches(before, rkFind, dir, small, anchors, name, glob);
  before.Run(runs, name, scratch);
  before.Print(AnchorsOf);

  // With the index: rebuilt by rk_find --reindex when it can, else the one
  // that was there.
  std::optional<Pass> after;
  std::vector<double> rebuilds;
  if (reindex) {
    for (int run = 0; run < std::min(runs, 3); ++run)
      rebuilds.push_back(MustRun({rkFind, "-C", dir.string(), "--reindex"}).seconds);
    MustRun({rkFind, "-C", small.string(), "--reindex"});
    fs::remove_all(aside);
    fs::remove_all(smallAside);
    std::printf("\nrk_find --reindex: %.3f s (median of %zu)\n", Median(rebuilds), rebuilds.size());
  } else if (hadIndex) {
    MoveIndexBack(aside, dir);
    MoveIndexBack(smallAside, small);
  }
  const bool indexed = !IndexFiles(dir).empty();
  std::printf("name index: %s\n", DescribeIndex(dir).c_str());
  if (indexed) {
    MustRun({"cat", data.string()});
    after.emplace("with the name index");
    AddSearches(*after, rkFind, dir, small, anchors, name, glob);
    after->Run(runs, name, scratch);
    after->Print(AnchorsOf);
  }

  // Upkeep, on copies: without the index and, when there is one, with it.
  const fs::path plainCopy = scratch / "upkeep-plain", indexedCopy = scratch / "upkeep-indexed";
  // An index names the inode of the data file it describes, so the copy's
  // is made anew where rk_find can; a first round of each, not counted,
  // lets a writer bring an index it does not trust up to date.
  CopyCatalogue(dir, plainCopy, false);
  if (indexed) CopyCatalogue(dir, indexedCopy, true);
  if (indexed && reindex) MustRun({rkFind, "-C", indexedCopy.string(), "--reindex"});
  Upkeep plain, withIndex;
  for (int run = -1; run < runs; ++run) {
    UpkeepRound(plainCopy, false, plain);
    if (indexed) UpkeepRound(indexedCopy, true, withIndex);
    if (run < 0) plain = withIndex = Upkeep{};
  }
  std::printf("\nupkeep on a copy of the catalogue, medians of %d (load %.2f)\n", runs, LoadAverage());
  for (const auto& [what, u] :
       {std::pair{"without the index", &plain}, std::pair{"with the index", &withIndex}}) {
    if (u->append.empty()) continue;
    std::printf(
        "  %-18s append 100,000 files %.3f s, delete them %.3f s, cp of key and data %.3f s: "
        "delete %.2f of cp\n",
        what, Median(u->append), Median(u->remove), Median(u->cp), Median(u->remove) / Median(u->cp));
  }
  if (indexed) std::printf("  index after the upkeep rounds: %s\n", DescribeIndex(indexedCopy).c_str());
  fs::remove_all(plainCopy);
  fs::remove_all(indexedCopy);

  // SQLite's own upkeep: 100,000 rows added to its table with the name
  // index, and deleted again.
  double sqliteInsert = 0, sqliteDelete = 0;
  {
    const fs::path rows = scratch / "added.txt", script = scratch / "added.sql";
    {
      std::ofstream out(rows, std::ios::binary);
      for (std::uint64_t f = 0; f < 100000; ++f)
        out << "ADDED\x1f"
               "1\x1f\\ADDED\\P"
            << f / 1000 << "\\D" << f / 25 % 40 << "\\\x1f" << AddedName(f) << '\x1e';
      std::ofstream(script) << "PRAGMA synchronous=FULL;\n.mode ascii\nBEGIN;\n.import " << rows.string()
                            << " files\nCOMMIT;\n";
    }
    sqliteInsert = MustRun({"sqlite3", anchors.sqliteDb.string(), ".read " + script.string()}).seconds;
    sqliteDelete =
        MustRun({"sqlite3", anchors.sqliteDb.string(), "DELETE FROM files WHERE tape = 'ADDED';"}).seconds;
    fs::remove(rows);
    fs::remove(script);
    std::printf("  SQLite: 100,000 rows added with the name index %.3f s, deleted %.3f s\n", sqliteInsert,
                sqliteDelete);
  }

  const double dataMb = Megabytes(data);
  std::printf(
      "\nsizes: spooldb.dat %.1f MB; plocate.db %.1f MB (%.2f of it); SQLite %.1f MB (%.2f of it); "
      "name index: %s",
      dataMb, Megabytes(anchors.plocateDb), Megabytes(anchors.plocateDb) / dataMb,
      Megabytes(anchors.sqliteDb), Megabytes(anchors.sqliteDb) / dataMb, DescribeIndex(dir).c_str());
  if (indexed) std::printf(" (%.3f of it)", IndexMegabytes(dir) / dataMb);
  std::printf("\n");

  // The goals, before and after.
  auto ratio = [](const Pass* pass, const std::string& what, const std::string& of) -> std::optional<double> {
    if (!pass) return std::nullopt;
    return (*pass)[what].median() / (*pass)[of].median();
  };
  auto screen = [](const Pass* pass) -> std::optional<double> {
    if (!pass) return std::nullopt;
    return ((*pass)["rkmain NAME, ENTER to the screen, all cores"].median() -
            (*pass)["rkmain NAME, ENTER to the screen, 100,000 records"].median()) /
           (*pass)["cat spooldb.dat"].median();
  };
  auto peak = [](const Pass* pass, const std::string& what, const std::string& of) -> std::optional<double> {
    if (!pass) return std::nullopt;
    return static_cast<double>((*pass)[what].peakKilobytes) / static_cast<double>((*pass)[of].peakKilobytes);
  };
  const Pass* b = &before;
  const Pass* a = after ? &*after : nullptr;
  const std::string plocate = "plocate exact name ('*/NAME')", sqlGlob = "SQLite name GLOB GLOB";
  std::printf(
      "\ngoals (ratios of medians)                                           before     after   goal\n");
  PrintGoal("rk_find NAME (any case), all cores, of plocate's exact name",
            ratio(b, "rk_find NAME (any case), all cores", plocate),
            ratio(a, "rk_find NAME (any case), all cores", plocate), "at most 1");
  PrintGoal("rk_find -s NAME, all cores, of plocate's exact name",
            ratio(b, "rk_find -s NAME, all cores", plocate), ratio(a, "rk_find -s NAME, all cores", plocate),
            "at most 1");
  PrintGoal("rk_find NAME (any case), one thread, of plocate's",
            ratio(b, "rk_find NAME (any case), one thread", plocate),
            ratio(a, "rk_find NAME (any case), one thread", plocate), "");
  PrintGoal("rk_find -s NAME, one thread, of plocate's", ratio(b, "rk_find -s NAME, one thread", plocate),
            ratio(a, "rk_find -s NAME, one thread", plocate), "");
  PrintGoal("rk_find -s GLOB, all cores, of SQLite's GLOB", ratio(b, "rk_find -s GLOB, all cores", sqlGlob),
            ratio(a, "rk_find -s GLOB, all cores", sqlGlob), "at most 1");
  PrintGoal("rk_find GLOB (any case), all cores, of SQLite's GLOB",
            ratio(b, "rk_find GLOB (any case), all cores", sqlGlob),
            ratio(a, "rk_find GLOB (any case), all cores", sqlGlob), "at most 1");
  PrintGoal("rkmain NAME, ENTER to the screen, less 100,000 records, of cat", screen(b), screen(a),
            "at most 0.05 at 10 M");
  PrintGoal("index size, of the data file", std::nullopt,
            indexed ? std::optional<double>(IndexMegabytes(dir) / dataMb) : std::nullopt, "at most 0.2");
  PrintGoal("append of 100,000 files with the index, of without", std::nullopt,
            withIndex.append.empty() ? std::nullopt
                                     : std::optional<double>(Median(withIndex.append) / Median(plain.append)),
            "at most 1.2");
  PrintGoal("delete a volume, of cp of key and data", Median(plain.remove) / Median(plain.cp),
            withIndex.remove.empty() ? std::nullopt
                                     : std::optional<double>(Median(withIndex.remove) / Median(withIndex.cp)),
            "at most 2");
  PrintGoal("rebuild (rk_find --reindex), seconds", std::nullopt,
            rebuilds.empty() ? std::nullopt : std::optional<double>(Median(rebuilds)), "at most 10 at 100 M");
  PrintGoal("peak of rk_find NAME, of the same on 100,000 records",
            peak(b, "rk_find NAME (any case), all cores", "rk_find NAME (any case), 100,000 records"),
            peak(a, "rk_find NAME (any case), all cores", "rk_find NAME (any case), 100,000 records"),
            "flat");
  PrintGoal("peak of rk_find -s NAME, of the same on 100,000 records",
            peak(b, "rk_find -s NAME, all cores", "rk_find -s NAME, 100,000 records"),
            peak(a, "rk_find -s NAME, all cores", "rk_find -s NAME, 100,000 records"), "flat");
  std::printf("load at the end %.2f\n", LoadAverage());

  if (!keepScratch) fs::remove_all(scratch);
  return 0;
}
