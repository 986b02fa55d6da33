#include "rk_find/find.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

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
  PutText(out_, file.path);
  PutText(out_, file.name);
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
  out_ << "}\n";
}

catalogue::ScanQuery QueryFor(const Options& options) {
  catalogue::ScanQuery query;
  query.threads = 0;
  const std::vector<std::string>& patterns = options.patterns;
  if (patterns.size() == 1 && options.caseSensitive && !IsGlob(patterns[0])) {
    query.exactName = patterns[0];
  } else if (!patterns.empty()) {
    const int flags = options.caseSensitive ? 0 : FNM_CASEFOLD;
    query.name = [patterns, flags](std::string_view name) {
      // fnmatch wants a terminated string; each scanning thread has its own.
      thread_local std::string text;
      text.assign(name);
      for (const std::string& p : patterns)
        if (fnmatch(p.c_str(), text.c_str(), flags) == 0) return true;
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

namespace {

// The catalogue folder becomes the current directory, where the catalogue
// keeps its files, and the catalogue is brought to a whole state (a change
// another program left half done is finished or undone) before it is read.
void OpenCatalogue(const std::string& folder) {
  if (!folder.empty() && ::chdir(folder.c_str()) != 0)
    throw platform::RuntimeError("cannot open the catalogue folder " + folder + ": " + std::strerror(errno));
  // A folder that holds no catalogue is left as it is (recovery would make
  // its lock file there).
  if (::access(catalogue::KeyFileName, F_OK) != 0 && ::access(catalogue::DataFileName, F_OK) != 0)
    throw platform::RuntimeError("no catalogue in " + (folder.empty() ? std::string("this folder") : folder) +
                                 ": neither spooldb.key nor spooldb.dat is there");
  catalogue::Recover();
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
  try {
    OpenCatalogue(folder);
    const catalogue::KeyIndex keys = catalogue::KeyIndex::Read(catalogue::KeyFileName);
    Writer writer(options.form, out);
    found =
        catalogue::Scan(catalogue::DataFileName, keys, QueryFor(options), [&](const catalogue::ScanHit& hit) {
          writer.Write({hit.key->tapeId, hit.key->volume, hit.key->date, hit.key->time, hit.path, hit.name});
          return true;
        });
    out.flush();
  } catch (const std::exception& e) {
    out.flush();
    err << "rk_find: " << e.what() << "\n" << std::flush;
    return Error;
  }
  return found > 0 ? Found : NothingFound;
}

}  // namespace rk_find
