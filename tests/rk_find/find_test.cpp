// rk_find over a small catalogue: each option, the three output forms (the
// JSON read back), the exit statuses and the catalogue folder settings.
#include "rk_find/find.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <variant>

#include "catalogue/format/name_escape.h"
#include "catalogue/store/name_index.h"
#include "catalogue/store/recovery.h"
#include "tests/support/listing_fixture.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::DataHeader;
using testing_support::DataLine;
using testing_support::KeyHeader;
using testing_support::KeyLine;
using testing_support::Mark;
using testing_support::WriteFile;

// Tapes T1 (volumes 1 and 2), t1 and T2; the KeyId 0009 has no key record.
// The last name holds the code page 437 letter 8Eh (A with diaeresis).
void WriteCatalogue(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // The 52 in the header puts the counter at 0004, the last key. The time of 0001 is stored with a
  // leading blank, which the expected lines below do not have.
  WriteFile(folder / "spooldb.key", KeyHeader(48, 48, 48, 52) +
                                        KeyLine("0001", "T1", "1", "12-01-1995", " 9:15:02") +
                                        KeyLine("0002", "T1", "2", "12-02-1995", "10:00:00") +
                                        KeyLine("0003", "t1", "1", "01-05-1996", "11:00:00") +
                                        KeyLine("0004", "T2", "7", "02-06-1997", "12:00:00"));
  WriteFile(folder / "spooldb.dat",
            DataHeader + DataLine("0001", "\\", "README.TXT") + DataLine("0001", Mark, "CONFIG.SYS") +
                DataLine("0001", "\\DOCS\\", "NOTES.TXT") + DataLine("0001", Mark, "readme.txt") +
                DataLine("0001", "\\DOCS\\OLD\\", "NOTES.TXT") + DataLine("0002", "\\DOCS\\", "LETTER.DOC") +
                DataLine("0002", "\\DOCSX\\", "A.TXT") + DataLine("0009", "\\", "ORPHAN.TXT") +
                DataLine("0003", "\\docs\\", "NOTES.TXT") + DataLine("0004", "\\", "\x8EPFEL.TXT"));
}

// The expected lines hold tape, volume, date, time and full path, parted by tabs and without a
// line end. They stand here in catalogue order.
const std::string Readme = "T1\t1\t12-01-1995\t9:15:02\t\\README.TXT";
const std::string Config = "T1\t1\t12-01-1995\t9:15:02\t\\CONFIG.SYS";
const std::string Notes = "T1\t1\t12-01-1995\t9:15:02\t\\DOCS\\NOTES.TXT";
const std::string LowReadme = "T1\t1\t12-01-1995\t9:15:02\t\\DOCS\\readme.txt";
const std::string OldNotes = "T1\t1\t12-01-1995\t9:15:02\t\\DOCS\\OLD\\NOTES.TXT";
const std::string Letter = "T1\t2\t12-02-1995\t10:00:00\t\\DOCS\\LETTER.DOC";
const std::string DocsX = "T1\t2\t12-02-1995\t10:00:00\t\\DOCSX\\A.TXT";
const std::string LowTape = "t1\t1\t01-05-1996\t11:00:00\t\\docs\\NOTES.TXT";
const std::string Apfel = "T2\t7\t02-06-1997\t12:00:00\t\\\xC3\x84PFEL.TXT";

struct Result {
  int status;
  std::string out, err;
};

// Runs rk_find from the current directory, and comes back to it.
Result Find(const std::vector<std::string>& args, const std::optional<std::string>& setting = std::nullopt) {
  // Relative paths, in the arguments and in the tests, count on the folder a test started in, so a
  // run must not leave the process elsewhere.
  const std::filesystem::path here = std::filesystem::current_path();
  std::ostringstream out, err;
  const int status = rk_find::Run(args, out, err, setting);
  std::filesystem::current_path(here);
  return {status, out.str(), err.str()};
}

// Cuts the text at the end character and demands one after the last record too: with ';' as the
// end, "a;b;" gives a and b, while "a;b" gives the same two and a test failure. Empty text gives
// no records.
std::vector<std::string> Split(const std::string& text, char end) {
  std::vector<std::string> records;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t stop = text.find(end, at);
    EXPECT_NE(stop, std::string::npos) << "a record without its end: " << text.substr(at);
    if (stop == std::string::npos) stop = text.size();
    records.push_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return records;
}

// Each case's arguments list its lines, with no message, without the name
// index and then through it (rebuilt by --reindex).
template <class Cases>
void ExpectListedWithAndWithoutTheIndex(const Cases& cases) {
  for (const bool indexed : {false, true}) {
    if (indexed) {
      ASSERT_EQ(Find({"--reindex"}).status, rk_find::Found);
    }
    for (const auto& c : cases) {
      std::string shown = indexed ? "indexed: " : "";
      for (const auto& a : c.args) shown += a + " ";
      const Result r = Find(c.args);
      EXPECT_EQ(r.status, c.lines.empty() ? rk_find::NothingFound : rk_find::Found) << shown << r.err;
      EXPECT_EQ(Split(r.out, '\n'), c.lines) << shown;
      EXPECT_EQ(r.err, "") << shown;
    }
  }
}

class FindTest : public ::testing::Test {
 protected:
  FindTest() { WriteCatalogue(scratch.path()); }
  testing_support::ScratchDir scratch;
};

TEST_F(FindTest, EachOptionKeepsItsFilesInCatalogueOrder) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{}, {Readme, Config, Notes, LowReadme, OldNotes, Letter, DocsX, LowTape, Apfel}},
      {{"notes.txt"}, {Notes, OldNotes, LowTape}},
      {{"README.TXT"}, {Readme, LowReadme}},
      {{"-s", "README.TXT"}, {Readme}},
      {{"--case-sensitive", "readme.*"}, {LowReadme}},
      {{"*.doc", "CONF?G.*"}, {Config, Letter}},
      {{"[a-c]*"}, {Config, DocsX}},
      {{"[!a-m]*.txt"}, {Readme, Notes, LowReadme, OldNotes, LowTape, Apfel}},
      {{"-p", "/docs/"}, {Notes, LowReadme, OldNotes, Letter, LowTape}},
      {{"--path=\\DOCS", "--no-subdirs"}, {Notes, LowReadme, Letter, LowTape}},
      {{"-p", "docs/old", "notes.*"}, {OldNotes}},
      {{"-p", "/"}, {Readme, Config, Notes, LowReadme, OldNotes, Letter, DocsX, LowTape, Apfel}},
      {{"-p", "/", "--no-subdirs"}, {Readme, Config, Apfel}},
      {{"-t", "T1", "notes.txt"}, {Notes, OldNotes}},
      {{"-t", "T1", "-v", "2"}, {Letter, DocsX}},
      {{"--tape=T1", "--volume", "02"}, {Letter, DocsX}},
      {{"-tT1", "-v2"}, {Letter, DocsX}},
      {{"-v", "1", "notes.txt"}, {Notes, OldNotes, LowTape}},
      {{"-t", "T2"}, {Apfel}},
      {{"-v", "7"}, {Apfel}},
      {{"-v", "300"}, {}},
      {{"\xC3\xA4pfel.txt"}, {}},  // a pattern is matched against the catalogue's own letters
      {{"?PFEL.TXT"}, {Apfel}},
      {{"--", "-t"}, {}},
  };
  ExpectListedWithAndWithoutTheIndex(cases);
}

TEST_F(FindTest, NulEndsEachRecordInsteadOfALineEnd) {
  const Result r = Find({"-0", "-t", "T1", "-v", "2"});
  EXPECT_EQ(r.status, rk_find::Found);
  EXPECT_EQ(r.out, Letter + '\0' + DocsX + '\0');
  // With --paths-only only the paths, for xargs -0.
  EXPECT_EQ(Find({"--paths-only", "-0", "-t", "T1", "-v", "2"}).out,
            std::string("\\DOCS\\LETTER.DOC") + '\0' + "\\DOCSX\\A.TXT" + '\0');
}

// A reader of the JSON objects rk_find writes: one flat object of string,
// number and null values per line.
using JsonValue = std::variant<std::string, long, std::nullptr_t>;
using JsonObject = std::map<std::string, JsonValue>;

class JsonReader {
 public:
  // The text is held by reference and must outlive the reader. A temporary will do as long as
  // Object() is called in the same expression.
  explicit JsonReader(const std::string& text) : t_(text) {}
  JsonObject Object() {
    JsonObject object;
    Expect('{');
    while (true) {
      std::string key = String();
      Expect(':');
      if (t_.compare(at_, 4, "null") == 0) {
        at_ += 4;
        object[key] = nullptr;
      } else {
        object[key] = Peek() == '"' ? JsonValue(String()) : JsonValue(Number());
      }
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      Expect('}');
      break;
    }
    if (at_ != t_.size()) throw std::runtime_error("text after the object");
    return object;
  }

 private:
  char Peek() const { return at_ < t_.size() ? t_[at_] : '\0'; }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(at_));
    ++at_;
  }
  long Number() {
    std::size_t start = at_;
    while (Peek() >= '0' && Peek() <= '9') ++at_;
    if (start == at_) throw std::runtime_error("expected a value at " + std::to_string(at_));
    return std::stol(t_.substr(start, at_ - start));
  }
  std::string String() {
    Expect('"');
    std::string s;
    while (Peek() != '"') {
      char c = t_.at(at_++);
      if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("a control character in a string");
      if (c != '\\') {
        s += c;
        continue;
      }
      char e = t_.at(at_++);
      if (e == 'u') {
        const int code = std::stoi(t_.substr(at_, 4), nullptr, 16);
        if (code < 0x80) {
          s += static_cast<char>(code);
        } else {
          s += static_cast<char>(0xC0 | (code >> 6));
          s += static_cast<char>(0x80 | (code & 0x3F));
        }
        at_ += 4;
      } else if (e == '"' || e == '\\' || e == '/') {
        s += e;
      } else {
        throw std::runtime_error(std::string("unknown escape \\") + e);
      }
    }
    ++at_;
    return s;
  }
  const std::string& t_;
  std::size_t at_ = 0;
};

TEST_F(FindTest, JsonLinesHoldTheSameFilesFieldByField) {
  const Result json = Find({"--json", "-p", "/"});
  const Result plain = Find({"-p", "/"});
  EXPECT_EQ(json.status, rk_find::Found);
  const std::vector<std::string> lines = Split(json.out, '\n');
  const std::vector<std::string> records = Split(plain.out, '\n');
  ASSERT_EQ(lines.size(), records.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const JsonObject o = JsonReader(lines[i]).Object();
    // The map keeps one entry for a repeated key, so seven entries mean seven different keys.
    ASSERT_EQ(o.size(), 7u) << lines[i];
    EXPECT_EQ(o.at("long_path"), JsonValue(nullptr)) << lines[i];  // the catalogue has no real names
    const std::string path = std::get<std::string>(o.at("path"));
    const std::string name = std::get<std::string>(o.at("name"));
    EXPECT_EQ(std::get<std::string>(o.at("tape")) + "\t" + std::to_string(std::get<long>(o.at("volume"))) +
                  "\t" + std::get<std::string>(o.at("date")) + "\t" + std::get<std::string>(o.at("time")) +
                  "\t" + path + name,
              records[i]);
    // The path keeps its backslash at both ends, a single one for the root, so path and name join
    // without a separator.
    EXPECT_EQ(path.front(), '\\');
    EXPECT_EQ(path.back(), '\\');
  }
  // Compared byte for byte, since the map loses the order of the keys and the reader undoes the
  // escaping. One backslash of the path is two in JSON and four in this literal.
  EXPECT_EQ(lines.front(),
            "{\"tape\":\"T1\",\"volume\":1,\"date\":\"12-01-1995\",\"time\":\"9:15:02\",\"path\":\"\\\\\","
            "\"name\":\"README.TXT\",\"long_path\":null}");
}

// Text that JSON has to escape: a double quote and a control character in
// a Tape ID and a name, read back as they were.
TEST_F(FindTest, JsonEscapesWhatItMust) {
  // The tape field stands without quotes around it, so that the quote inside can be part of its
  // value.
  WriteFile("spooldb.key", KeyHeader(48, 48, 48, 49) + "\"0001\",T\"A,\"1\",\"12-01-1995\",\"10:00:00\"\r\n");
  WriteFile("spooldb.dat", DataHeader + "\"0001\",\"\\A\\B\\\",\"X\tY.TXT\"\r\n");
  const Result r = Find({"--json"});
  ASSERT_EQ(r.status, rk_find::Found) << r.err;
  const JsonObject o = JsonReader(Split(r.out, '\n').at(0)).Object();
  EXPECT_EQ(std::get<std::string>(o.at("tape")), "T\"A");
  EXPECT_EQ(std::get<std::string>(o.at("path")), "\\A\\B\\");
  EXPECT_EQ(std::get<std::string>(o.at("name")), "X\tY.TXT");
}

TEST_F(FindTest, TheCatalogueFolderComesFromTheOptionTheSettingOrTheCurrentFolder) {
  const std::filesystem::path other = scratch.path() / "other";
  WriteCatalogue(other);
  // This folder has the same keys but a single file, so one request, volume 2, tells by its answer
  // which folder was read.
  WriteFile(other / "spooldb.dat", DataHeader + DataLine("0002", "\\ELSE\\", "OTHER.TXT"));
  const std::string inOther = "T1\t2\t12-02-1995\t10:00:00\t\\ELSE\\OTHER.TXT";
  // The option wins over the setting, and the setting over the current folder. The last case uses
  // -C with a dot to get back to the current folder against the setting.
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> setting;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-v", "2"}, std::nullopt, {Letter, DocsX}},
      {{"-v", "2"}, other.string(), {inOther}},
      {{"-v", "2", "-C", other.string()}, std::nullopt, {inOther}},
      {{"-v", "2", "--catalogue=" + other.string() + "/"}, std::nullopt, {inOther}},
      {{"-v", "2", "-C", "."}, other.string(), {Letter, DocsX}},
  };
  for (const auto& c : cases) {
    const Result r = Find(c.args, c.setting);
    EXPECT_EQ(Split(r.out, '\n'), c.lines) << c.args.back();
    EXPECT_EQ(r.status, rk_find::Found);
  }
}

// Every file of the folder, by name, with its bytes.
std::map<std::string, std::string> FolderFiles() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    files[entry.path().filename().string()] = testing_support::ReadFile(entry.path());
  return files;
}

// An append under way (or stopped) has made its mark and written records of
// the next KeyId after the committed bytes: a whole line, then half of one
// or bytes that never reached the disk. rk_find reads the catalogue as it
// was committed, without an error, and changes no file.
TEST_F(FindTest, AnAppendUnderWayIsReadAsCommittedAndNothingIsWritten) {
  const std::string whole = testing_support::ReadFile("spooldb.dat");
  for (const std::string& tail : {std::string("\"0005\",\"\\HA"), std::string(40, '\0')}) {
    SCOPED_TRACE(tail.size());
    WriteFile("spooldb.dat", whole + DataLine("0005", "\\HALF\\", "DONE.TXT") + tail);
    struct stat st {};
    ASSERT_EQ(::stat("spooldb.dat", &st), 0);
    WriteFile("spooldb.apd", "\"0005\"," + std::to_string(whole.size()) + "," + std::to_string(st.st_ino) +
                                 ",-1,0,\"end\"\r\n");
    WriteFile("key.tmp", KeyHeader(48, 48, 48, 53));
    const auto before = FolderFiles();
    const Result half = Find({"-p", "/half/"});
    EXPECT_EQ(half.status, rk_find::NothingFound) << half.err;
    const Result readme = Find({"README.TXT"});
    EXPECT_EQ(readme.status, rk_find::Found) << readme.err;
    EXPECT_EQ(Split(readme.out, '\n'), (std::vector<std::string>{Readme, LowReadme}));
    EXPECT_EQ(FolderFiles(), before);
  }
}

// --reindex builds the name index of the data file as committed (an append
// under way left out), under the writer lock, says so on one line, and
// changes no other file; while another program holds the lock it changes
// nothing.
TEST_F(FindTest, ReindexRebuildsTheNameIndexAloneUnderTheWriterLock) {
  const std::string whole = testing_support::ReadFile("spooldb.dat");
  WriteFile("spooldb.dat", whole + DataLine("0005", "\\HALF\\", "NOTES.TXT") + "\"0005\",\"\\HA");
  struct stat st {};
  ASSERT_EQ(::stat("spooldb.dat", &st), 0);
  WriteFile("spooldb.apd",
            "\"0005\"," + std::to_string(whole.size()) + "," + std::to_string(st.st_ino) + ",-1,0,\"end\"\r\n");
  auto others = [] {
    std::map<std::string, std::string> files = FolderFiles();
    for (const char* index : {"spooldb.dat.nix", "spooldb.dat.nim", "spooldb.lck"}) files.erase(index);
    return files;
  };
  const auto before = others();
  {
    catalogue::WriterLock held;
    ASSERT_TRUE(held.TryAcquire());
    const Result refused = Find({"--reindex"});
    EXPECT_EQ(refused.status, rk_find::Error);
    EXPECT_EQ(refused.err, "rk_find: another program is changing the catalogue; the index is left as it is\n");
    EXPECT_FALSE(testing_support::Exists("spooldb.dat.nim"));
  }
  const Result r = Find({"--reindex"});
  EXPECT_EQ(r.status, rk_find::Found) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("rk_find: name index rebuilt: 10 records of " + std::to_string(whole.size()) +
                                " bytes of spooldb.dat in "))
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(others(), before);
  const int fd = ::open("spooldb.dat", O_RDONLY);
  const std::unique_ptr<catalogue::name_index::NameIndex> index =
      catalogue::name_index::NameIndex::Open("spooldb.dat", fd, whole.size());
  ::close(fd);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->covered(), whole.size());
  std::vector<std::uint64_t> found;
  ASSERT_TRUE(index->Candidates("notes.txt", found));
  EXPECT_EQ(found.size(), 3u);  // not the one of the append under way
}

TEST_F(FindTest, ErrorsGiveStatusTwoAndAMessage) {
  std::filesystem::create_directory("empty");
  const struct {
    std::vector<std::string> args;
    std::string message;  // the first line on standard error
  } cases[] = {
      {{"-v", "0"}, "rk_find: --volume takes a whole number from 1 up, not '0'"},
      {{"-v3x"}, "rk_find: --volume takes a whole number from 1 up, not '3x'"},
      {{"--volume=-2"}, "rk_find: --volume takes a whole number from 1 up, not '-2'"},
      {{"-v", "99999999999999999999"},
       "rk_find: --volume takes a whole number from 1 up, not '99999999999999999999'"},
      {{"-p"}, "rk_find: --path needs a value"},
      {{"-x"}, "rk_find: unknown option -x"},
      {{"--no-subdirs"}, "rk_find: --no-subdirs needs --path"},
      {{"--json", "-0"}, "rk_find: --json and -0 do not go together"},
      {{"--paths-only", "--json"}, "rk_find: --json and --paths-only do not go together"},
      {{"--json=yes"}, "rk_find: --json takes no value"},
      {{"--colour"}, "rk_find: unknown option --colour"},
      {{"--reindex", "README.TXT"}, "rk_find: --reindex takes no pattern and no option but -C"},
      {{"-s", "--reindex"}, "rk_find: --reindex takes no pattern and no option but -C"},
      {{"-C", "missing"}, "rk_find: cannot open the catalogue folder missing: No such file or directory"},
      {{"-C", "empty"}, "rk_find: no catalogue in empty: neither spooldb.key nor spooldb.dat is there"},
  };
  for (const auto& c : cases) {
    const Result r = Find(c.args);
    EXPECT_EQ(r.status, rk_find::Error) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
    // A value or option that cannot be used points at --help (an unknown
    // long option gives the usage, as in every program of the suite), and
    // a catalogue that cannot be opened says no more than its message.
    const std::string pointer = "\nTry 'rk_find --help' for more information.\n";
    if (c.message.find("catalogue") != std::string::npos) {
      EXPECT_EQ(r.err, c.message + "\n");
    } else if (c.message.find("unknown option --") == std::string::npos) {
      EXPECT_EQ(r.err, c.message + pointer);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty("empty"));
  // A data record too short to read stops the listing with an error after
  // the files before it.
  WriteFile("spooldb.dat", DataHeader + DataLine("0001", "\\", "A.TXT") + "\"0001\",\"\\\"\r\n");
  const Result r = Find({});
  EXPECT_EQ(r.status, rk_find::Error);
  EXPECT_EQ(r.out, "T1\t1\t12-01-1995\t9:15:02\t\\A.TXT\n");
  EXPECT_NE(r.err.find("rk_find: "), std::string::npos);
}

}  // namespace

namespace {

// The real names of some files of T1 volume 1 beside the catalogue, with a
// record of a KeyId the key file lacks and one of volume 2 for a short path
// that volume 1 has too.
void WriteRealNames() {
  // A record joins a KeyId and a short path to the real path, in which bytes outside ASCII are
  // written as percent codes: %C3%A9 is the UTF-8 form of an accented e. The short path of the
  // 0002 record is in no data record, so its NOTES.TXT must not turn up among the finds.
  WriteFile("spooldb.lfn",
            "\"Reelkeep V1.3 Real names, Catalogue of backup tapes\"\r\n"
            "\"0001\",\"\\README.TXT\",\"/Read Me.txt\"\r\n"
            "\"0001\",\"\\DOCS\\NOTES.TXT\",\"/Documents/R%C3%A9sum%C3%A9 notes.txt\"\r\n"
            "\"0001\",\"\\DOCS\\OLD\\NOTES.TXT\",\"/Documents/Old Stuff/NOTES.TXT\"\r\n"
            "\"0009\",\"\\ORPHAN.TXT\",\"/orphan of a volume gone.txt\"\r\n"
            "\"0002\",\"\\DOCS\\OTHER.DOC\",\"/Documents/NOTES.TXT\"\r\n");
}

const std::string RealReadme = "T1\t1\t12-01-1995\t9:15:02\t/Read Me.txt";
// A line of a file without a real name, as a list that shows real names
// has it: its 8.3 path with "/".
std::string Slashed(std::string line) {
  std::replace(line.begin(), line.end(), '\\', '/');
  return line;
}
const std::string RealNotes = "T1\t1\t12-01-1995\t9:15:02\t/Documents/R\xC3\xA9sum\xC3\xA9 notes.txt";
const std::string RealOldNotes = "T1\t1\t12-01-1995\t9:15:02\t/Documents/Old Stuff/NOTES.TXT";

TEST_F(FindTest, RealNamesAreMatchedAndShownBesideTheShortOnes) {
  WriteRealNames();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{},
       {RealReadme, Slashed(Config), RealNotes, Slashed(LowReadme), RealOldNotes, Slashed(Letter), Slashed(DocsX),
        Slashed(LowTape), Slashed(Apfel)}},
      // By the real name, without regard to case (accented letters too),
      // or by the short one; the orphan is passed over.
      {{"read me.TXT"}, {RealReadme}},
      {{"*R\xC3\x89SUM\xC3\x89*"}, {RealNotes}},
      {{"-s", "*R\xC3\x89SUM\xC3\x89*"}, {}},
      {{"notes.txt"}, {RealNotes, RealOldNotes, Slashed(LowTape)}},
      {{"README.TXT"}, {RealReadme, Slashed(LowReadme)}},
      // "?" is one character of UTF-8, a set a set of characters.
      {{"r?sum? notes.txt"}, {RealNotes}},
      {{"r[\xC3\xA9x]sum[\xC3\xA9]*"}, {RealNotes}},
      {{"r??sum*"}, {}},
      {{"*orphan*"}, {}},
      // A real name of volume 2 does not make volume 1's file of the same
      // short name a find.
      {{"-t", "T1", "-v", "1", "other.doc"}, {}},
      // Real paths, with / or \\, and the short ones.
      {{"-p", "/documents/old stuff/"}, {RealOldNotes}},
      {{"-p", "\\Documents\\", "--no-subdirs"}, {RealNotes}},
      {{"-p", "/DOCS/", "--no-subdirs"}, {RealNotes, Slashed(LowReadme), Slashed(Letter), Slashed(LowTape)}},
      {{"--short", "notes.txt"}, {Notes, OldNotes, LowTape}},
      {{"--paths-only", "-v", "2"}, {"/DOCS/LETTER.DOC", "/DOCSX/A.TXT"}},
  };
  ExpectListedWithAndWithoutTheIndex(cases);

  const Result json = Find({"--json", "-t", "T1", "-v", "1", "notes.txt"});
  const std::vector<std::string> lines = Split(json.out, '\n');
  ASSERT_EQ(lines.size(), 2u);
  const JsonObject o = JsonReader(lines[0]).Object();
  EXPECT_EQ(std::get<std::string>(o.at("path")), "\\DOCS\\");
  EXPECT_EQ(std::get<std::string>(o.at("name")), "NOTES.TXT");
  EXPECT_EQ(std::get<std::string>(o.at("long_path")), "/Documents/R\xC3\xA9sum\xC3\xA9 notes.txt");
}

TEST_F(FindTest, JsonKeepsARealNameThatIsNoUtf8AsWellFormedText) {
  // The byte FF, and a C3 followed by a blank, are not valid UTF-8. Each becomes the replacement
  // character EF BF BD, while the raw tab is kept and comes through as an escape.
  WriteFile("spooldb.lfn",
            "\"Reelkeep V1.3 Real names, Catalogue of backup tapes\"\r\n"
            "\"0001\",\"\\README.TXT\",\"/bad%FF%C3 name\ttab.txt\"\r\n");
  const Result r = Find({"--json", "-p", "/", "--no-subdirs", "readme.txt"});
  ASSERT_EQ(r.status, rk_find::Found) << r.err;
  const std::string line = Split(r.out, '\n').at(0);
  EXPECT_EQ(std::get<std::string>(JsonReader(line).Object().at("long_path")),
            "/bad\xEF\xBF\xBD\xEF\xBF\xBD name\ttab.txt")
      << line;
}

TEST_F(FindTest, ARealNameFileThatCannotBeReadLeavesOnlyTheRealNamesOut) {
  // One file has no header, the other has a record that ends after its KeyId.
  for (const std::string& bytes :
       {std::string(), std::string("\"Reelkeep V1.3 Real names\"\r\n\"0001\"\r\n")}) {
    WriteFile("spooldb.lfn", bytes);
    // Without the real names every path is an 8.3 one.
    const Result r = Find({"readme.txt"});
    EXPECT_EQ(r.status, rk_find::Found);
    EXPECT_EQ(Split(r.out, '\n'), (std::vector<std::string>{Readme, LowReadme}));
    // The trouble is reported on standard error with the file's name, but the search goes on with
    // the short names and its status stays Found.
    EXPECT_NE(r.err.find("spooldb.lfn: "), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

TEST(GlobTest, MatchesCharactersOfUtf8) {
  const struct {
    std::string pattern, name;
    bool matches;
  } cases[] = {
      {"r?sum?.txt", "r\xC3\xA9sum\xC3\xA9.txt", true},
      {"r??sum?.txt", "r\xC3\xA9sum\xC3\xA9.txt", false},
      {"??", "\xC3\xA9", false},  // one character of two bytes
      {"?", "\xE6\x97\xA5", true},
      {"?", "\xF0\x9F\x93\x81", true},
      {"[\xC3\xA9" "a]b", "\xC3\xA9" "b", true},
      {"[\xC3\xA9" "a]b", "ab", true},
      {"[\xC3\xA9" "a]b", "\xC3\xA8" "b", false},
      {"[!\xC3\xA9]", "\xC3\xA9", false},
      {"[^a]", "\xC3\xA9", true},
      {"[\xC3\xA0-\xC3\xBF]x", "\xC3\xA9x", true},  // a range of code points
      {"[a-c]*", "b.txt", true},
      {"[]]", "]", true},
      {"[[:digit:]]?", "7\xC3\xA9", true},
      {"[[:alpha:]]", "1", false},
      {"*\xC3\xA9", "caf\xC3\xA9", true},
      {"*.*", "README", false},
      {"*.TXT", "A.TXT", true},
      {"*.TXT", ".TXT", true},
      {"*.TXT", "A.TXTX", false},
      {"READ*", "README", true},
      {"READ*", "XREADME", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"\\*x", "*x", true},
      {"\\*x", "ax", false},
      {"[ab", "[ab", true},  // a "[" without "]" is itself
      // A byte that is no part of a character is one character, and a
      // name of code page 437 is matched byte by byte.
      {"?", "\xFF", true},
      {"a?b", "a\xC3z" "b", false},
      {"a??b", "a\xC3z" "b", true},
      {"?PFEL.TXT", "\x8EPFEL.TXT", true},
      {"[\xFF]", "\xFF", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rk_find::Glob(c.pattern).Matches(c.name), c.matches) << c.pattern << " against " << c.name;
}

std::string Written(const rk_find::WriterForm& form, const rk_find::FoundFile& file) {
  std::ostringstream out;
  {
    rk_find::Writer writer(form, out);
    writer.Write(file);
  }
  return out.str();
}

// A name meant to take over a terminal: a title, a clear screen, a CSI of
// C1, a line that looks like a record, and a byte that is no UTF-8.
const std::string Hostile = "\x1B]0;owned\x07\x1B[2J\xC2\x9B" "1mA\nT9\t1\t01-01-2000\t1:00:00\t\\B\xFF.TXT";
const std::string HostileShown =
    "\\033]0;owned\\007\\033[2J\\302\\2331mA\\012T9\\0111\\01101-01-2000\\0111:00:00\\011\\B\\377.TXT";

TEST(WriterTest, ControlCharactersAreEscapedForATerminalOnly) {
  const std::string realPath = "/caf\xC3\xA9\x7F/" + Hostile;
  // The 8.3 name is of code page 437, where 9Bh is a cent sign.
  const rk_find::FoundFile file{"T\x01", "1", "12-01-1995", " 9:15:02", "\\DIR\\", "\x1B[2J\x9B\nB.TXT", &realPath};
  const std::string head = "T\\001\t1\t12-01-1995\t9:15:02\t";
  rk_find::WriterForm form;
  form.escape = true;
  EXPECT_EQ(Written(form, file), head + "\\DIR\\\\033[2J\xC2\xA2\\012" "B.TXT\n");
  form.slashPaths = true;
  EXPECT_EQ(Written(form, file), head + "/caf\xC3\xA9\\177/" + HostileShown + "\n");
  form.pathsOnly = true;
  EXPECT_EQ(Written(form, file), "/caf\xC3\xA9\\177/" + HostileShown + "\n");
  form.escape = false;
  EXPECT_EQ(Written(form, file), realPath + "\n");
}

// JSON to a terminal: the hostile real name reads back as it is (the byte
// that is no UTF-8 as U+FFFD), with no escape and no C1 control as it is.
TEST(WriterTest, JsonHoldsNoControlCharacterAsItIs) {
  const std::string realPath = "/" + Hostile;
  const rk_find::FoundFile file{"T1", "1", "12-01-1995", " 9:15:02", "\\", "X.TXT", &realPath};
  rk_find::WriterForm form;
  form.form = rk_find::OutputForm::JsonLines;
  const std::string line = Written(form, file);
  EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
  EXPECT_EQ(line.find("\xC2\x9B"), std::string::npos) << line;
  std::string expected = realPath;
  expected.replace(expected.find('\xFF'), 1, "\xEF\xBF\xBD");
  EXPECT_EQ(std::get<std::string>(JsonReader(line.substr(0, line.size() - 1)).Object().at("long_path")), expected);
}

class OutputTest : public FindTest {};

// rk_find's own output on a terminal: a hostile name sends no escape byte
// and forges no line.
TEST_F(OutputTest, AHostileNameWritesNoEscapeToATerminal) {
  WriteFile("spooldb.dat", DataHeader + DataLine("0001", "\\", "X.TXT"));
  WriteFile("spooldb.lfn", "\"Reelkeep V1.3 Real names, Catalogue of backup tapes\"\r\n"
                           "\"0001\",\"\\X.TXT\",\"/" + catalogue::EscapedName(Hostile) + "\"\r\n");
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = rk_find::Error;
    {
      rk_find::OutputBuffer buffer(1);
      std::ostream out(&buffer);
      std::ostringstream err;
      status = buffer.terminal() ? rk_find::Run({}, out, err, std::nullopt) : 99;
    }
    _exit(status);
  }
  std::string shown;
  char block[4096];
  for (ssize_t got; (got = read(master, block, sizeof block)) > 0;) shown.append(block, static_cast<std::size_t>(got));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), rk_find::Found);
  EXPECT_EQ(shown, "T1\t1\t12-01-1995\t9:15:02\t/" + HostileShown + "\r\n");
  EXPECT_EQ(shown.find('\x1B'), std::string::npos);
}

TEST_F(OutputTest, AWriteThatFailsIsNamed) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  std::ostringstream err;
  int status;
  {
    rk_find::OutputBuffer buffer(full);
    std::ostream out(&buffer);
    status = rk_find::Run({}, out, err, std::nullopt);
  }
  close(full);
  EXPECT_EQ(status, rk_find::Error);
  EXPECT_EQ(err.str(), "rk_find: cannot write the list: No space left on device\n");
}

}  // namespace
