#include "rk_find/find.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/commit.h"
#include "catalogue/real_names.h"
#include "catalogue/records.h"
#include "catalogue/recovery.h"
#include "platform/cp437.h"

namespace rk_find {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

bool IsGlob(const std::string& pattern) { return pattern.find_first_of("*?[\\") != std::string::npos; }

// The text as UTF-8: ASCII as it is, the upper half of code page 437 by its
// glyphs.
void PutText(std::ostream& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      out.put(c);
    else
      out << platform::Cp437ToUtf8(byte);
  }
}

std::string WithoutBlanks(std::string_view text) {
  std::string kept;
  std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return c != ' '; });
  return kept;
}

// A JSON string of the text, UTF-8 as above.
void PutJsonString(std::ostream& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out.put('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.put('\\');
      out.put(c);
    } else if (byte < 0x20 || byte == 0x7f) {
      out << "\\u00" << hex[byte >> 4] << hex[byte & 15];
    } else if (byte < 0x80) {
      out.put(c);
    } else {
      out << platform::Cp437ToUtf8(byte);
    }
  }
  out.put('"');
}

// A JSON string of bytes that are meant as UTF-8; a byte that does not
// belong to a well-formed character is written as U+FFFD.
void PutJsonUtf8(std::ostream& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out.put('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out.put('\\');
        out.put(static_cast<char>(byte));
      } else if (byte < 0x20 || byte == 0x7f) {
        out << "\\u00" << hex[byte >> 4] << hex[byte & 15];
      } else {
        out.put(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    const std::size_t length = byte >= 0xF0 && byte < 0xF5   ? 4
                               : byte >= 0xE0                ? 3
                               : byte >= 0xC2 && byte < 0xE0 ? 2
                                                             : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (whole && length == 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      whole = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0);
    }
    if (whole && length == 4) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      whole = !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
    }
    if (whole) {
      out.write(text.data() + i, static_cast<std::streamsize>(length));
      i += length;
    } else {
      out << "\xEF\xBF\xBD";
      ++i;
    }
  }
  out.put('"');
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void Writer::Write(const FoundFile& file) {
  switch (form_) {
    case OutputForm::Tabs:
      WriteTabs(file, '\n');
      break;
    case OutputForm::NulEnded:
      WriteTabs(file, '\0');
      break;
    case OutputForm::JsonLines:
      WriteJson(file);
      break;
  }
}

void Writer::WriteTabs(const FoundFile& file, char end) {
  PutText(out_, file.tapeId);
  out_.put('\t');
  PutText(out_, file.volume);
  out_.put('\t');
  PutText(out_, WithoutBlanks(file.date));
  out_.put('\t');
  PutText(out_, WithoutBlanks(file.time));
  out_.put('\t');
  if (file.realPath && !shortNames_) {
    out_ << *file.realPath;
  } else {
    PutText(out_, file.path);
    PutText(out_, file.name);
  }
  out_.put(end);
}

void Writer::WriteJson(const FoundFile& file) {
  out_ << "{\"tape\":";
  PutJsonString(out_, file.tapeId);
  out_ << ",\"volume\":";
  // The volume is a number; a key record that holds anything else keeps
  // its text.
  if (AllDigits(file.volume))
    out_ << file.volume;
  else
    PutJsonString(out_, file.volume);
  out_ << ",\"date\":";
  PutJsonString(out_, WithoutBlanks(file.date));
  out_ << ",\"time\":";
  PutJsonString(out_, WithoutBlanks(file.time));
  out_ << ",\"path\":";
  PutJsonString(out_, file.path);
  out_ << ",\"name\":";
  PutJsonString(out_, file.name);
  out_ << ",\"long_path\":";
  if (file.realPath)
    PutJsonUtf8(out_, *file.realPath);
  else
    out_ << "null";
  out_ << "}\n";
}

catalogue::ScanQuery QueryFor(const Options& options) {
  catalogue::ScanQuery query;
  query.threads = 0;
  const std::vector<std::string>& patterns = options.patterns;
  if (patterns.size() == 1 && options.caseSensitive && !IsGlob(patterns[0])) {
    query.exactName = patterns[0];
  } else if (!patterns.empty()) {
    const bool caseless = !options.caseSensitive;
    auto lower = [](std::string_view text, std::string& into) {
      into.assign(text);
      for (char& c : into)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    };
    // Without regard to case both sides are lower-cased (ASCII letters, as
    // fnmatch's FNM_CASEFOLD does in the C locale).
    std::vector<Glob> globs;
    for (const std::string& p : patterns) {
      std::string folded;
      if (caseless)
        lower(p, folded);
      else
        folded = p;
      globs.emplace_back(std::move(folded));
    }
    if (patterns.size() == 1) {
      // The plain text before the first wildcard and after the last one lets
      // the scan pass over lines without them.
      std::string glob = patterns[0];
      if (caseless) lower(patterns[0], glob);
      if (glob.find_first_of("[\\") == std::string::npos) {
        const std::size_t first = glob.find_first_of("*?");
        query.nameBegins = glob.substr(0, first);
        query.nameEnds = first == std::string::npos ? glob : glob.substr(glob.find_last_of("*?") + 1);
        query.hintsIgnoreCase = caseless;
      }
    }
    query.name = [globs = std::move(globs), caseless, lower](std::string_view name) {
      // Each scanning thread has its own text.
      thread_local std::string text;
      if (caseless)
        lower(name, text);
      else
        text.assign(name);
      for (const Glob& glob : globs)
        if (glob.Matches(text)) return true;
      return false;
    };
  }
  if (options.path) {
    const std::string path = *options.path;
    const bool below = options.subdirectories;
    query.match = [path, below](std::string_view recordPath, std::string_view) {
      if (below)
        return recordPath.size() >= path.size() &&
               EqualsIgnoringCase(recordPath.substr(0, path.size()), path);
      return EqualsIgnoringCase(recordPath, path);
    };
  }
  if (options.tapeId || options.volume) {
    const std::optional<std::string> tape = options.tapeId, volume = options.volume;
    query.volume = [tape, volume](const catalogue::KeyRecord& key) {
      return (!tape || key.tapeId == *tape) && (!volume || key.volume == *volume);
    };
  }
  return query;
}

Glob::Glob(std::string pattern) : pattern_(std::move(pattern)) {
  fixed_ = pattern_.find_first_of("*[\\") == std::string::npos;
  if (pattern_.find('[') != std::string::npos) return;
  std::string run;
  for (char c : pattern_) {
    if (c == '*' || c == '?' || c == '\\') {
      run.clear();
      continue;
    }
    run += c;
    if (run.size() > literal_.size()) literal_ = run;
  }
}

bool Glob::Matches(const std::string& name) const {
  if (fixed_) {
    if (name.size() != pattern_.size()) return false;
    for (std::size_t at = pattern_.size(); at > 0; --at)
      if (pattern_[at - 1] != '?' && pattern_[at - 1] != name[at - 1]) return false;
    return true;
  }
  if (!literal_.empty() && std::string_view(name).find(literal_) == std::string_view::npos) return false;
  return fnmatch(pattern_.c_str(), name.c_str(), 0) == 0;
}

RealNameTest::RealNameTest(const Options& options)
    : caseSensitive_(options.caseSensitive), subdirectories_(options.subdirectories) {
  for (const std::string& p : options.patterns) patterns_.emplace_back(Folded(p));
  if (options.path) {
    std::string path = *options.path;
    for (char& c : path)
      if (c == '\\') c = '/';
    path_ = Folded(path);
  }
}

void RealNameTest::Fold(std::string_view text, std::string& folded) const {
  folded.assign(text);
  if (caseSensitive_) return;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    auto c = static_cast<unsigned char>(folded[i]);
    if (c >= 'A' && c <= 'Z') {
      folded[i] = static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xC3 && i + 1 < folded.size()) {
      // U+00C0 to U+00DE, the capitals of Latin-1 but the multiplication
      // sign, are two bytes C3 80 to C3 9E; their small letters are 20h on.
      auto next = static_cast<unsigned char>(folded[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) folded[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
}

std::string RealNameTest::Folded(std::string_view text) const {
  std::string folded;
  Fold(text, folded);
  return folded;
}

bool RealNameTest::NameFits(std::string_view name) const {
  if (patterns_.empty()) return true;
  thread_local std::string text;
  Fold(name, text);
  for (const Glob& glob : patterns_)
    if (glob.Matches(text)) return true;
  return false;
}

bool RealNameTest::PathFits(std::string_view folder) const {
  if (!path_) return true;
  thread_local std::string folded;
  Fold(folder, folded);
  if (subdirectories_) return folded.starts_with(*path_);
  return folded == *path_;
}

namespace {

// The real names of the files the options accept by either of their names,
// from spooldb.lfn, by KeyId and 8.3 path and name; and the 8.3 paths and
// names among them, for finding their data records.
struct RealNames {
  std::unordered_map<std::string, std::string> byRecord;
  std::unordered_set<std::string> shortPaths;
  std::unordered_set<std::string> shortNames;    // the names of shortPaths, a quicker first test
  std::unordered_set<std::string> shortFolders;  // and their folders
  static std::string Key(std::string_view keyId, std::string_view path, std::string_view name) {
    std::string key;
    key.reserve(keyId.size() + 1 + path.size() + name.size());
    key.append(keyId).append(1, '\n').append(path).append(name);
    return key;
  }
};

RealNames FindRealNames(const Options& options, const catalogue::KeyIndex& keys,
                        const catalogue::ScanQuery& shortQuery, std::ostream& err) {
  RealNames found;
  if (!keys.view()->realNames().present()) return found;
  const RealNameTest real(options);
  const catalogue::ScanQuery byName = QueryFor(options);
  // A record's fields as the scan gives them: the 8.3 path and name as the
  // path, the escaped real path and name as the name.
  catalogue::ScanQuery query;
  query.threads = shortQuery.threads;
  query.volume = shortQuery.volume;
  // Every record the options accept holds a text in its line that the scan
  // can look for, so that it reads only the lines that hold it: with one
  // pattern, the pattern's longest plain run (in the real or the 8.3 name);
  // else with a path, its last folder (in the real or the 8.3 path, which
  // are compared without regard to case). Only a text of characters the
  // real-name escape leaves as they are (printable ASCII but "%" and the
  // quote) is looked for.
  auto leftAsIs = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7E && c != '%' && c != '"'; });
  };
  if (options.patterns.size() == 1) {
    const std::string run = Glob(options.patterns[0]).literal();
    if (leftAsIs(run)) {
      query.lineHolds = run;
      query.hintsIgnoreCase = !options.caseSensitive;
    }
  } else if (options.path) {
    const std::string& path = *options.path;  // "\A\B\"
    const std::size_t end = path.find_last_not_of('\\');
    if (end != std::string::npos) {
      const std::size_t begin = path.find_last_of('\\', end) + 1;
      const std::string folder = path.substr(begin, end + 1 - begin);
      if (leftAsIs(folder)) {
        query.lineHolds = folder;
        query.hintsIgnoreCase = true;
      }
    }
  }
  query.match = [&](std::string_view shortPath, std::string_view escaped) {
    // "/" is never escaped: the real folder and name are taken apart first,
    // and each is unescaped only when it holds an escape and is looked at.
    const catalogue::PathAndName realParts = catalogue::SplitRealPath(escaped);
    auto plain = [](std::string_view text) -> std::string_view {
      if (text.find('%') == std::string_view::npos) return text;
      thread_local std::string unescaped;
      unescaped = catalogue::UnescapedName(text);
      return unescaped;
    };
    const catalogue::PathAndName dos = catalogue::SplitShortPath(shortPath);
    const bool nameFits =
        real.NameFits(plain(realParts.name)) || ((byName.exactName.empty() || dos.name == byName.exactName) &&
                                                 (!byName.name || byName.name(dos.name)));
    if (!nameFits) return false;
    return real.PathFits(plain(realParts.folder)) || !byName.match || byName.match(dos.folder, dos.name);
  };
  try {
    catalogue::Scan(catalogue::RealNamesFileName, keys, query, [&](const catalogue::ScanHit& hit) {
      const catalogue::PathAndName dos = catalogue::SplitShortPath(hit.path);
      found.byRecord.insert_or_assign(RealNames::Key(hit.keyId, dos.folder, dos.name),
                                      catalogue::UnescapedName(hit.name));
      found.shortPaths.emplace(hit.path);
      found.shortNames.emplace(dos.name);
      found.shortFolders.emplace(dos.folder);
      return true;
    });
  } catch (const platform::RuntimeError& e) {
    // A real-name file that cannot be read (emptied, a line cut short by
    // hand) leaves the real names out; the catalogue itself is still read.
    err << "rk_find: " << catalogue::RealNamesFileName << ": " << e.what() << "; real names left out\n";
    return RealNames();
  }
  return found;
}

// The catalogue folder becomes the current directory, where the catalogue
// keeps its files, and the catalogue is opened as of its last commit
// (committed_view.h), without writing anything: a change another program
// is making, or left half done, is read as it was committed.
std::shared_ptr<const catalogue::CommittedView> OpenCatalogue(const std::string& folder) {
  if (!folder.empty() && ::chdir(folder.c_str()) != 0)
    throw platform::RuntimeError("cannot open the catalogue folder " + folder + ": " + std::strerror(errno));
  if (::access(catalogue::KeyFileName, F_OK) != 0 && ::access(catalogue::DataFileName, F_OK) != 0)
    throw platform::RuntimeError("no catalogue in " + (folder.empty() ? std::string("this folder") : folder) +
                                 ": neither spooldb.key nor spooldb.dat is there");
  return catalogue::CommittedView::Open();
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::optional<std::string>& catalogueSetting) {
  if (auto status = platform::AnswerStandardOptions(Usage, args, out, err)) return *status;
  Options options;
  try {
    options = ParseOptions(args);
  } catch (const OptionError& e) {
    err << e.message << "\n" << platform::UsageText(Usage) << std::flush;
    return Error;
  }
  const std::string folder = options.catalogueFolder.value_or(catalogueSetting.value_or(""));
  std::uint64_t found = 0;
  std::uint64_t shown = 0;
  try {
    const catalogue::KeyIndex keys = catalogue::KeyIndex::Read(OpenCatalogue(folder));
    Writer writer(options.form, out, options.shortNames);
    const catalogue::ScanQuery byShortName = QueryFor(options);
    // First the real names the options accept; then the data file, for the
    // records accepted by their 8.3 names and those whose real names were.
    const RealNames real = FindRealNames(options, keys, byShortName, err);
    catalogue::ScanQuery query = byShortName;
    auto shortFits = [&byShortName](std::string_view path, std::string_view name) {
      return (byShortName.exactName.empty() || name == byShortName.exactName) &&
             (!byShortName.name || byShortName.name(name)) &&
             (!byShortName.match || byShortName.match(path, name));
    };
    if (!real.shortPaths.empty()) {
      // A record is a find by its 8.3 name and path, or by the real name of
      // its 8.3 path. The data file holds the records of one folder
      // together, so whether a folder holds any real-name find is worked
      // out once for each run of records in it.
      static std::atomic<std::uint64_t> searches{0};
      const std::uint64_t search = ++searches;
      query.exactName.clear();
      query.nameBegins.clear();
      query.nameEnds.clear();
      // With a pattern the name alone decides first, so that the scan looks
      // at the path only for the few names that may be finds; without one
      // every name may be.
      query.name = nullptr;
      if (!options.patterns.empty()) {
        query.name = [&real, &byShortName](std::string_view name) {
          thread_local std::string nameText;
          nameText.assign(name);
          return real.shortNames.contains(nameText) ||
                 ((byShortName.exactName.empty() || name == byShortName.exactName) &&
                  (!byShortName.name || byShortName.name(name)));
        };
      }
      query.match = [&real, shortFits, search](std::string_view path, std::string_view name) {
        // Each scanning thread keeps its own last folder, for this search.
        thread_local std::uint64_t searchSeen = 0;
        thread_local std::string folder;
        thread_local bool folderHasFinds = false;
        if (searchSeen != search || path != folder) {
          searchSeen = search;
          folder.assign(path);
          folderHasFinds = real.shortFolders.contains(folder);
        }
        if (folderHasFinds) {
          thread_local std::string whole;
          whole.assign(path).append(name);
          if (real.shortPaths.contains(whole)) return true;
        }
        return shortFits(path, name);
      };
    }
    found = catalogue::Scan(catalogue::DataFileName, keys, query, [&](const catalogue::ScanHit& hit) {
      const std::string* realPath = nullptr;
      if (!real.byRecord.empty()) {
        auto it = real.byRecord.find(RealNames::Key(hit.keyId, hit.path, hit.name));
        if (it != real.byRecord.end()) realPath = &it->second;
      }
      // Found through the real name of a file of that 8.3 path on another
      // volume only.
      if (!realPath && !real.shortPaths.empty() && !shortFits(hit.path, hit.name)) return true;
      writer.Write(
          {hit.key->tapeId, hit.key->volume, hit.key->date, hit.key->time, hit.path, hit.name, realPath});
      ++shown;
      return true;
    });
    found = shown;
    out.flush();
  } catch (const std::exception& e) {
    out.flush();
    err << "rk_find: " << e.what() << "\n" << std::flush;
    return Error;
  }
  return found > 0 ? Found : NothingFound;
}

}  // namespace rk_find
