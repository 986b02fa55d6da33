// Every file operation of an append, a deletion, a replacement and a
// recovery, on catalogues of none, one and several volumes, interrupted in
// three ways: the process ends right there (as a kill or a power loss
// would), the operation fails once, or it fails from then on (the same
// operation on the same file). Each run is a child process, so a kill leaves
// exactly what the files hold at that moment. After it, the next start's
// recovery must find a whole catalogue:
//   - the change is either wholly there or not at all, and it is there
//     exactly when it was not reported as failed (a kill may go either way);
//   - a change that failed once left the catalogue byte for byte as it was,
//     without any work file, even before the next start;
//   - every data record has its key record;
//   - no work file and no intent record remain;
//   - the backups are the pair from before the change, or, when a deletion
//     or replacement went through, the live pair from before it;
//   - the name index, whatever state it is in, hides no record from a
//     search that trusts it, and the next writer brings it up to date.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/change/append.h"
#include "catalogue/store/append_mark.h"
#include "catalogue/store/committed_view.h"
#include "catalogue/change/delete.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/records.h"
#include "catalogue/store/recovery.h"
#include "tests/catalogue/catalogue_test_util.h"
#include "tests/catalogue/indexed_reference.h"

namespace {

using catalogue::file_layer::Op;
using catalogue_test::Snapshot;
using catalogue_test::TakeSnapshot;
using testing_support::Exists;
using testing_support::WriteFile;

constexpr int Done = 0;
constexpr int Reported = 1;
constexpr int Killed = 99;

enum class Fault { Kill, Once, Persistent };
const char* FaultName(Fault f) {
  return f == Fault::Kill ? "kill" : f == Fault::Once ? "fail once" : "fail on";
}

// A scratch folder on a memory file system where there is one, so that the
// thousands of runs do not wait for the disk; the operations are the same.
std::filesystem::path MemoryFolder() {
  return Exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
}

void Restore(const Snapshot& s) {
  for (const char* name : catalogue::WorkFileNames) std::filesystem::remove(name);
  std::filesystem::remove(catalogue::IntentFileName);
  std::filesystem::remove(catalogue::AppendMarkFileName);
  WriteFile(catalogue::KeyFileName, s.key);
  WriteFile(catalogue::DataFileName, s.dat);
  WriteFile(catalogue::KeyBackupFileName, s.kbk);
  WriteFile(catalogue::DataBackupFileName, s.dbk);
  if (s.lfnExists)
    WriteFile(catalogue::RealNamesFileName, s.lfn);
  else
    std::filesystem::remove(catalogue::RealNamesFileName);
  // With the proofs of the files' lines kept, as the writers leave them, so
  // that every run carries them over the same way.
  for (const char* file : {catalogue::DataFileName, catalogue::RealNamesFileName}) {
    struct stat st {};
    if (::stat(file, &st) == 0) catalogue::WriteCarriedProof(file, st);
  }
  // And with an index of the data file that covers it, as the writers leave
  // it.
  catalogue_test::RebuildNameIndex();
}

// Searches of the names the catalogues hold, of the kinds the index
// serves: with the index, whatever state it is in, and with its files set
// aside; how they differ, or nothing.
std::string SearchesDiffer() {
  namespace ix = catalogue_test::indexed;
  auto exact = [](const std::string& name) {
    ix::DrawnQuery q{"exact name " + name, {}};
    q.query.exactName = name;
    return q;
  };
  auto begins = [](const std::string& text, bool anyCase) {
    ix::DrawnQuery q{"beginning " + text, {}};
    q.query.name = [b = ix::Folded(text), text, anyCase](std::string_view n) {
      return anyCase ? ix::Folded(n).starts_with(b) : n.starts_with(text);
    };
    q.query.nameBegins = text;
    q.query.hintsIgnoreCase = anyCase;
    return q;
  };
  const catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  for (const ix::DrawnQuery& q : {exact("N1.TXT"), exact("P3.TXT"), begins("p", true)})
    if (std::string diff = ix::Differs(keys, q, {ix::Way::Scan, 1, 0, 0}); !diff.empty()) return diff;
  return "";
}

// The name index after recovery, whatever state a stop left it in: it
// never hides a record from a search that trusts it, and the next writer
// brings it up to date.
void ExpectNameIndexRight() {
  EXPECT_EQ(catalogue_test::NameIndexMisses(), "");
  EXPECT_EQ(SearchesDiffer(), "");
  catalogue::BringUpToDate();
  EXPECT_TRUE(catalogue_test::NameIndexCovers());
}

std::vector<std::string> Leftovers() {
  std::vector<std::string> left;
  for (const char* name : catalogue::WorkFileNames)
    if (Exists(name)) left.emplace_back(name);
  if (Exists(catalogue::IntentFileName)) left.emplace_back(catalogue::IntentFileName);
  if (Exists(catalogue::AppendMarkFileName)) left.emplace_back(catalogue::AppendMarkFileName);
  // Nor a proof written part way under a name of its own.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    for (const char* file : {catalogue::DataFileName, catalogue::RealNamesFileName})
      if (catalogue::IsProofWorkFile(file, name)) left.push_back(name);
  }
  return left;
}

// The data records whose KeyId no key record has.
std::size_t UnkeyedRecords() {
  std::set<std::string> keys;
  catalogue::KeyReader keyFile(catalogue::KeyFileName);
  catalogue::KeyRecord k;
  while (keyFile.Next(k)) keys.insert(k.keyId);
  catalogue::DataReader data(catalogue::DataFileName);
  catalogue::DataRecord r;
  std::size_t unkeyed = 0;
  while (data.Next(r)) unkeyed += keys.count(std::string(r.keyId)) == 0;
  return unkeyed;
}

// The operations a change makes, in order.
std::vector<std::pair<Op, std::string>> Operations(const std::function<void()>& change) {
  std::vector<std::pair<Op, std::string>> ops;
  catalogue::file_layer::SetFaultHook([&](Op op, const std::string& path) {
    ops.emplace_back(op, path);
    return 0;
  });
  change();
  catalogue::file_layer::SetFaultHook({});
  return ops;
}

// Runs the change in a child process, with the fault hook that `hook`
// makes there (it may end the child); the child's exit status.
int InChild(const std::function<catalogue::file_layer::FaultHook()>& hook, const std::function<void()>& change) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    catalogue::file_layer::SetFaultHook(hook());
    try {
      change();
    } catch (const std::exception&) {
      _exit(Reported);
    }
    _exit(Done);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the change in a child process with the fault at operation `point`.
int RunWithFault(const std::function<void()>& change, std::size_t point, Fault fault) {
  return InChild(
      [=]() -> catalogue::file_layer::FaultHook {
        auto count = std::make_shared<std::size_t>(0);
        auto failing = std::make_shared<std::pair<Op, std::string>>(Op::Open, "");
        auto failingSet = std::make_shared<bool>(false);
        return [=](Op op, const std::string& path) {
          const std::size_t here = (*count)++;
          if (here == point) {
            if (fault == Fault::Kill) _exit(Killed);
            *failing = {op, path};
            *failingSet = fault == Fault::Persistent;
            return EIO;
          }
          if (*failingSet && failing->first == op && failing->second == path) return EIO;
          return 0;
        };
      },
      change);
}

struct Scenario {
  std::string name;
  std::function<void()> prepare;  // makes the state before the change
  std::function<void()> change;
  bool isRecovery = false;
};

std::vector<catalogue_test::File> SomeFiles(const std::string& tag) {
  return {{tag + "1.TXT", "\\" + tag + "\\"}, {tag + "2.TXT", "\\" + tag + "\\"}, {tag + "3.TXT", "\\Z\\"}};
}

// Catalogues of none, one and four volumes; returns the KeyId of A/1 (empty
// when there is none).
std::string MakeCatalogue(int volumes) {
  catalogue_test::MakeFreshCatalogue();
  std::string a1;
  if (volumes >= 1) a1 = catalogue_test::AddVolume("A", "1", SomeFiles("P"));
  if (volumes >= 2) {
    catalogue_test::AddVolume("B", "1", SomeFiles("Q"));
    catalogue_test::AddVolume("A", "2", SomeFiles("R"));
    catalogue_test::AddVolume("C", "7", {});
    // A deletion, so that the backups are a real former pair.
    catalogue_test::AddVolume("D", "1", SomeFiles("S"));
    catalogue::DeleteVolumes(catalogue::VolumeSelection::TapeVolume("D", "1"));
  }
  return a1;
}

void AppendVolume(const std::string& tape, const catalogue::KeyIdSet& replaced, bool names = false) {
  catalogue::VolumeAppender v(tape, "1", "12-21-2026", "08:15:00", replaced);
  for (const auto& [name, path] : SomeFiles("N")) {
    v.Add(name, path);
    if (names) v.AddRealName(path + name, "/real" + path + "long " + name);
  }
  v.Commit();
}

// What is wrong with the file at `path` when a proof names it as it is: the
// record reader's error (a line with fewer than three fields), else "".
std::string ProofBroken(const char* path) {
  if (!catalogue_test::ProofKept(path)) return "";
  try {
    catalogue::DataReader records(path);
    catalogue::DataRecord record;
    while (records.Next(record)) {
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Cuts a change short at operation `point` in this process, by making every
// operation from there on fail and leaving no chance to clean up: the state
// a kill leaves, for recovery to start from.
void StopAt(const std::function<void()>& change, std::size_t point) {
  std::size_t count = 0;
  catalogue::file_layer::SetFaultHook([&](Op, const std::string&) { return count++ >= point ? EIO : 0; });
  try {
    change();
  } catch (const std::exception&) {
  }
  catalogue::file_layer::SetFaultHook({});
}

std::size_t FirstOp(const std::function<void()>& change, Op op, const std::string& path) {
  auto ops = Operations(change);
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (ops[i].first == op && ops[i].second == path) return i;
  ADD_FAILURE() << "no such operation";
  return 0;
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> all;
  // Each change on catalogues of 0, 1 and 5 volumes; and with real names on
  // 0 and 5, where a volume L with real names comes first and is the one
  // deleted or replaced.
  for (const auto& [volumes, names] :
       std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {5, false}, {0, true}, {5, true}}) {
    const std::string size = std::to_string(volumes) + (names ? " volumes with names: " : " volumes: ");
    const std::string tape = names ? "L" : "A";
    auto prepare = [volumes, names] {
      MakeCatalogue(volumes);
      if (names) AppendVolume("L", {}, true);
    };
    all.push_back({size + "append", prepare, [names] { AppendVolume("N", {}, names); }});
    all.push_back({size + "delete", prepare,
                   [tape] { catalogue::DeleteVolumes(catalogue::VolumeSelection::TapeVolume(tape, "1")); }});
    all.push_back({size + "replace", prepare, [tape, names] {
                     std::vector<std::string> ids =
                         catalogue::SelectedKeyIds(catalogue::VolumeSelection::TapeVolume(tape, "1"));
                     AppendVolume(tape, catalogue::KeyIdSet(ids.begin(), ids.end()), names);
                   }});
  }
  // Recovery, from the states that stops leave on a catalogue of several
  // volumes: a replacement committed with none of its renames done, one
  // stopped with half of them done, a deletion stopped before its commit,
  // and an append stopped after its data records.
  const auto replaceA1 = [] { AppendVolume("A", {"0001"}); };
  const auto deleteA1 = [] { catalogue::DeleteVolumes(catalogue::VolumeSelection::TapeVolume("A", "1")); };
  const auto appendN = [] { AppendVolume("N", {}); };
  struct Stop {
    std::string name;
    std::function<void()> change;
    Op op;
    std::string path;
    int after;  // operations after the first one named
  };
  const std::vector<Stop> stops = {
      {"a replacement committed", replaceA1, Op::Rename, catalogue::DataFileName, 0},
      {"a replacement half renamed", replaceA1, Op::Rename, catalogue::KeyBackupFileName, 0},
      {"a deletion before its commit", deleteA1, Op::Open, catalogue::IntentFileName, 0},
      {"an append after its data", appendN, Op::Sync, catalogue::DataFileName, 1},
  };
  for (const Stop& stop : stops) {
    all.push_back({"recover " + stop.name,
                   [=] {
                     MakeCatalogue(5);
                     const Snapshot before = TakeSnapshot();
                     std::size_t point = FirstOp(stop.change, stop.op, stop.path) + stop.after;
                     Restore(before);
                     StopAt(stop.change, point);
                   },
                   [] { catalogue::Recover(); }, true});
  }
  return all;
}

// A scenario's states before and after its change run whole, and the
// operations it makes; the folder is left in the state before.
struct Baseline {
  Snapshot before, after;
  std::vector<std::pair<Op, std::string>> ops;
};
Baseline Measure(const Scenario& s) {
  Baseline b;
  s.prepare();
  b.before = TakeSnapshot();
  // From the state each run starts from.
  Restore(b.before);
  if (s.isRecovery) s.prepare();
  // What the change makes when nothing goes wrong (for a recovery: the
  // state it recovers to).
  b.ops = Operations(s.change);
  b.after = TakeSnapshot();
  return b;
}

// ---------------------------------------------------------------- power cuts

// The regular files of the folder: name, inode and bytes.
struct Entry {
  ino_t inode;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> FolderNow() {
  std::map<std::string, Entry> files;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    struct stat st {};
    const std::string name = entry.path().filename().string();
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files[name] = {st.st_ino, testing_support::ReadFile(name)};
  }
  return files;
}

// What has reached the disk: the bytes of each inode as of its last sync,
// and the folder's entries as of the folder's last sync.
struct Disk {
  std::map<ino_t, std::string> synced;
  std::map<std::string, ino_t> entries;

  static Disk Now() {
    Disk disk;
    for (const auto& [name, e] : FolderNow()) {
      disk.synced[e.inode] = e.bytes;
      disk.entries[name] = e.inode;
    }
    return disk;
  }
  // Called before each operation that goes through.
  void Saw(Op op, const std::string& path) {
    if (op != Op::Sync) return;
    if (path == ".") {
      entries.clear();
      for (const auto& [name, e] : FolderNow()) entries[name] = e.inode;
      return;
    }
    // A file's sync makes its own entry durable too, as journalling file
    // systems do for a file just made; no other entry.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    synced[st.st_ino] = testing_support::ReadFile(path);
    entries[path] = st.st_ino;
  }
};

enum class Cut { EntriesAndWritesLost, EntriesLostWritesKept, WritesLost, HalfATail, TailOfZeros };
const char* CutName(Cut c) {
  switch (c) {
    case Cut::EntriesAndWritesLost:
      return "entries and writes lost";
    case Cut::EntriesLostWritesKept:
      return "entries lost, writes kept";
    case Cut::WritesLost:
      return "writes lost";
    case Cut::HalfATail:
      return "half a tail";
    case Cut::TailOfZeros:
      return "a tail of zeros";
  }
  return "?";
}
constexpr Cut Cuts[] = {Cut::EntriesAndWritesLost, Cut::EntriesLostWritesKept, Cut::WritesLost, Cut::HalfATail,
                        Cut::TailOfZeros};

// Puts the folder in the state the power cut leaves. An inode that still
// has a name keeps its identity (a link to it), as on the disk; one that
// has none any more is made again with its synced bytes.
void CutThePower(const Disk& disk, Cut cut) {
  const std::map<std::string, Entry> now = FolderNow();
  std::map<ino_t, std::string> nameOf, bytesOf;
  for (const auto& [name, e] : now) {
    nameOf[e.inode] = name;
    bytesOf[e.inode] = e.bytes;
  }
  std::map<std::string, ino_t> entries;
  if (cut == Cut::EntriesAndWritesLost || cut == Cut::EntriesLostWritesKept)
    entries = disk.entries;
  else
    for (const auto& [name, e] : now) entries[name] = e.inode;
  auto bytes = [&](ino_t inode) {
    const auto synced = disk.synced.find(inode);
    const std::string base = synced == disk.synced.end() ? std::string() : synced->second;
    const auto current = bytesOf.find(inode);
    if (current == bytesOf.end()) return base;
    const std::string& cur = current->second;
    const bool grown = cur.size() > base.size() && cur.compare(0, base.size(), base) == 0;
    switch (cut) {
      case Cut::EntriesLostWritesKept:
        return cur;
      case Cut::HalfATail:
        return grown ? cur.substr(0, base.size() + (cur.size() - base.size() + 1) / 2) : base;
      case Cut::TailOfZeros:
        return grown ? base + std::string(cur.size() - base.size(), '\0') : base;
      default:
        return base;
    }
  };
  for (const auto& [name, inode] : entries) {
    const std::string staged = name + ".cut";
    if (nameOf.contains(inode))
      ASSERT_EQ(::link(nameOf[inode].c_str(), staged.c_str()), 0) << name;
    else
      WriteFile(staged, bytes(inode));
  }
  for (const auto& [name, e] : now) std::filesystem::remove(name);
  for (const auto& [name, inode] : entries) {
    std::filesystem::rename(name + ".cut", name);
    if (nameOf.contains(inode)) {
      // In place, so that the inode stays what it is.
      const std::string b = bytes(inode);
      const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
      ::close(fd);
    }
  }
}

// Runs the change in a child process and cuts the power before operation
// `point`.
int RunToPowerCut(const std::function<void()>& change, std::size_t point, Cut cut) {
  return InChild(
      [=]() -> catalogue::file_layer::FaultHook {
        auto disk = std::make_shared<Disk>(Disk::Now());
        auto count = std::make_shared<std::size_t>(0);
        return [=](Op op, const std::string& path) {
          if ((*count)++ == point) {
            CutThePower(*disk, cut);
            _exit(Killed);
          }
          disk->Saw(op, path);
          return 0;
        };
      },
      change);
}

// Whether a power cut before `op` can leave anything other than a cut
// before the operation after it: only operations that change a file or the
// folder, or make something durable, are points of their own.
bool ChangesTheDisk(Op op) {
  return op != Op::Read && op != Op::Stat && op != Op::Close;
}

TEST(FaultInjection, APowerCutAtEveryOperationLeavesTheOldOrTheNewCatalogue) {
  testing_support::ScratchDir scratch(MemoryFolder());
  std::printf("%-42s %6s  %s\n", "change", "states", "after recovery new / old");
  int states = 0;
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    const auto [before, after, ops] = Measure(s);
    int cameNew = 0, cameOld = 0, here = 0;
    for (std::size_t point = 0; point < ops.size(); ++point) {
      if (!ChangesTheDisk(ops[point].first)) continue;
      for (Cut cut : Cuts) {
        SCOPED_TRACE(std::string(CutName(cut)) + " at " + std::to_string(point) + " (" +
                     catalogue::file_layer::OpName(ops[point].first) + " " + ops[point].second + ")");
        Restore(before);
        if (s.isRecovery) s.prepare();
        // (A proof kept or not, by the clock, may leave the last points
        // unreached: the change is then done.)
        const int exit = RunToPowerCut(s.change, point, cut);
        ASSERT_TRUE(exit == Killed || exit == Done) << exit;
        here += exit == Killed;
        try {
          catalogue::Recover();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "recovery: " << e.what();
          continue;
        }
        const Snapshot now = TakeSnapshot();
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        EXPECT_EQ(UnkeyedRecords(), 0u);
        for (const char* file : {catalogue::DataFileName, catalogue::RealNamesFileName})
          EXPECT_EQ(ProofBroken(file), "") << file;
        ExpectNameIndexRight();
        const bool isNew = now == after, isOld = now == before;
        // A recovery cut short is done again from where it stopped.
        EXPECT_TRUE(s.isRecovery || exit == Done ? isNew : isNew || isOld);
        const bool oldBackups = now.kbk == before.kbk && now.dbk == before.dbk;
        const bool rotated = now.kbk == before.key && now.dbk == before.dat;
        EXPECT_TRUE(s.isRecovery || oldBackups || rotated);
        cameNew += isNew && !isOld;
        cameOld += isOld;
      }
    }
    states += here;
    std::printf("%-42s %6d  %d / %d\n", s.name.c_str(), here, cameNew, cameOld);
  }
  std::printf("power-cut states checked: %d\n", states);
}

// The committed bytes of a file of a view.
std::string CommittedBytes(const catalogue::CommittedFile& file) {
  std::string bytes(file.length(), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(file.fd(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Wherever a change stops (a writer at work, or one that stopped), a reader
// opens the catalogue as the commit before it or the commit it makes, key
// and data file alike, and changes no file.
TEST(FaultInjection, AReaderSeesTheOldOrTheNewCatalogueWhereverAChangeStops) {
  testing_support::ScratchDir scratch(MemoryFolder());
  int stops = 0;
  for (const Scenario& s : Scenarios()) {
    if (s.isRecovery) continue;
    SCOPED_TRACE(s.name);
    const auto [before, after, ops] = Measure(s);
    for (std::size_t point = 0; point < ops.size(); ++point) {
      SCOPED_TRACE(std::to_string(point) + " (" + catalogue::file_layer::OpName(ops[point].first) + " " +
                   ops[point].second + ")");
      Restore(before);
      StopAt(s.change, point);
      const auto folder = FolderNow();
      const auto view = catalogue::CommittedView::Open();
      const std::pair<std::string, std::string> seen{CommittedBytes(view->key()), CommittedBytes(view->data())};
      const bool isNew = seen == std::make_pair(after.key, after.dat);
      EXPECT_TRUE(isNew || seen == std::make_pair(before.key, before.dat));
      EXPECT_EQ(CommittedBytes(view->realNames()), isNew ? after.lfn : before.lfn);
      const auto later = FolderNow();
      EXPECT_TRUE(later == folder) << "a reader changed a file";
      ++stops;
    }
  }
  std::printf("stops read: %d\n", stops);
}

TEST(FaultInjection, EveryOperationOfEveryChangeStoppedLeavesAWholeCatalogue) {
  testing_support::ScratchDir scratch(MemoryFolder());
  std::printf("%-42s %6s  %s\n", "change", "points",
              "outcomes (done / reported / killed; after recovery new / old)");
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    const auto [before, after, ops] = Measure(s);
    ASSERT_TRUE(Leftovers().empty());
    ASSERT_EQ(UnkeyedRecords(), 0u);
    if (!s.isRecovery) {
      ASSERT_FALSE(after == before);
    }

    std::map<Op, int> perOp;
    for (const auto& [op, path] : ops) ++perOp[op];
    std::map<int, int> exits;
    int cameNew = 0, cameOld = 0;
    for (Fault fault : {Fault::Kill, Fault::Once, Fault::Persistent}) {
      for (std::size_t point = 0; point < ops.size(); ++point) {
        const std::string where = std::string(FaultName(fault)) + " at " + std::to_string(point) + " (" +
                                  catalogue::file_layer::OpName(ops[point].first) + " " + ops[point].second +
                                  ")";
        SCOPED_TRACE(where);
        Restore(before);
        if (s.isRecovery) s.prepare();
        const int exit = RunWithFault(s.change, point, fault);
        ASSERT_TRUE(exit == Done || exit == Reported || exit == Killed) << exit;
        ++exits[exit];
        if (fault == Fault::Kill) {
          EXPECT_EQ(exit, Killed);
        }
        if (!s.isRecovery && fault == Fault::Once && exit == Reported) {
          EXPECT_TRUE(TakeSnapshot() == before);
          EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        }

        catalogue::Recover();
        for (const char* file : {catalogue::DataFileName, catalogue::RealNamesFileName})
          EXPECT_EQ(ProofBroken(file), "") << file;
        const Snapshot now = TakeSnapshot();
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        EXPECT_EQ(UnkeyedRecords(), 0u);
        ExpectNameIndexRight();
        const bool isNew = now == after, isOld = now == before;
        if (s.isRecovery) {
          EXPECT_TRUE(isNew);
        } else if (exit == Done) {
          EXPECT_TRUE(isNew);
        } else if (exit == Reported) {
          EXPECT_TRUE(isOld);
        } else {
          EXPECT_TRUE(isNew || isOld);
        }
        // (For a recovery, the state it must reach holds its backups.)
        const bool oldBackups = now.kbk == before.kbk && now.dbk == before.dbk;
        const bool rotated = now.kbk == before.key && now.dbk == before.dat;
        EXPECT_TRUE(s.isRecovery || oldBackups || rotated);
        cameNew += isNew && !isOld;
        cameOld += isOld;
      }
    }
    std::string opsText;
    for (const auto& [op, n] : perOp)
      opsText += std::string(opsText.empty() ? "" : ", ") + catalogue::file_layer::OpName(op) + " " +
                 std::to_string(n);
    std::printf("%-42s %6zu  %d / %d / %d; %d / %d  [%s]\n", s.name.c_str(), ops.size(), exits[Done],
                exits[Reported], exits[Killed], cameNew, cameOld, opsText.c_str());
  }
}

}  // namespace
