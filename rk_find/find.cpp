#include "rk_find/find.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/store/commit.h"
#include "catalogue/change/real_names.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/name_index.h"
#include "catalogue/store/recovery.h"
#include "platform/cp437.h"

namespace rk_find {

namespace {

bool IsGlob(const std::string& pattern) { return pattern.find_first_of("*?[\\") != std::string::npos; }

// The UTF-8 bytes of each code page 437 character of the upper half.
const std::array<std::string, 128>& Cp437Upper() {
  static const std::array<std::string, 128> table = [] {
    std::array<std::string, 128> t;
    for (int i = 0; i < 128; ++i) t[static_cast<std::size_t>(i)] = platform::Cp437ToUtf8(static_cast<std::uint8_t>(128 + i));
    return t;
  }();
  return table;
}

// The length of the well-formed UTF-8 character at the start of `text`; 0
// when its first byte begins none.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x80) return 1;
  const std::size_t length = byte >= 0xF0 && byte < 0xF5   ? 4
                             : byte >= 0xE0 && byte < 0xF0 ? 3
                             : byte >= 0xC2 && byte < 0xE0 ? 2
                                                           : 0;
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  if (length == 3 && ((byte == 0xE0 && second < 0xA0) || (byte == 0xED && second >= 0xA0))) return 0;
  if (length == 4 && ((byte == 0xF0 && second < 0x90) || (byte == 0xF4 && second >= 0x90))) return 0;
  return length;
}

// One character of a name or pattern: a code point, or a byte that is no
// part of a UTF-8 character (as 110000h + the byte, apart from every code
// point), and its length in bytes.
struct Character {
  char32_t code;
  std::size_t length;
};

Character MultiByteAt(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  const std::size_t length = Utf8Length(rest);
  const auto byte = static_cast<unsigned char>(rest[0]);
  if (length == 0) return {static_cast<char32_t>(0x110000 + byte), 1};
  char32_t code = byte & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(rest[k]) & 0x3F);
  return {code, length};
}

inline Character CharacterAt(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  return MultiByteAt(text, at);
}

// Whether a character is of a class of "[:name:]" (the ASCII ones, as in
// the C locale); false for a class of no known name.
bool InClass(std::string_view name, char32_t c) {
  if (c > 0x7F) return false;
  const auto a = static_cast<unsigned char>(c);
  const bool upper = a >= 'A' && a <= 'Z', lower = a >= 'a' && a <= 'z', digit = a >= '0' && a <= '9';
  const bool print = a >= 0x20 && a < 0x7F;
  if (name == "alpha") return upper || lower;
  if (name == "digit") return digit;
  if (name == "alnum") return upper || lower || digit;
  if (name == "upper") return upper;
  if (name == "lower") return lower;
  if (name == "space") return a == ' ' || (a >= '\t' && a <= '\r');
  if (name == "blank") return a == ' ' || a == '\t';
  if (name == "punct") return print && a != ' ' && !upper && !lower && !digit;
  if (name == "print") return print;
  if (name == "graph") return print && a != ' ';
  if (name == "cntrl") return a < 0x20 || a == 0x7F;
  if (name == "xdigit") return digit || (a >= 'a' && a <= 'f') || (a >= 'A' && a <= 'F');
  return false;
}

// The set at `at` (just after its "["), against the character `c`: whether
// it holds it, and where the pattern goes on after the "]". Nothing when the
// set has no "]", and the "[" stands for itself.
std::optional<std::pair<bool, std::size_t>> MatchSet(std::string_view pattern, std::size_t at, char32_t c) {
  bool negated = false;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
    negated = true;
    ++at;
  }
  bool holds = false;
  bool first = true;
  while (at < pattern.size()) {
    if (pattern[at] == ']' && !first) return std::pair{holds != negated, at + 1};
    first = false;
    if (pattern.compare(at, 2, "[:") == 0) {
      const std::size_t close = pattern.find(":]", at + 2);
      if (close != std::string_view::npos) {
        holds |= InClass(pattern.substr(at + 2, close - at - 2), c);
        at = close + 2;
        continue;
      }
    }
    if (pattern[at] == '\\' && at + 1 < pattern.size()) ++at;
    const Character low = CharacterAt(pattern, at);
    at += low.length;
    char32_t high = low.code;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      ++at;
      if (pattern[at] == '\\' && at + 1 < pattern.size()) ++at;
      const Character end = CharacterAt(pattern, at);
      at += end.length;
      high = end.code;
    }
    holds |= c >= low.code && c <= high;
  }
  return std::nullopt;
}

// The glob's whole match, with the usual going back to the last "*".
bool GlobMatches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char op = pattern[p];
      if (op == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      const Character c = CharacterAt(name, n);
      if (op == '?') {
        ++p;
        n += c.length;
        continue;
      }
      if (op == '[') {
        if (const auto set = MatchSet(pattern, p + 1, c.code)) {
          if (set->first) {
            p = set->second;
            n += c.length;
            continue;
          }
        } else if (c.code == '[') {
          ++p;
          ++n;
          continue;
        }
      } else {
        std::size_t at = p;
        if (op == '\\' && p + 1 < pattern.size()) ++at;
        const Character want = CharacterAt(pattern, at);
        if (want.code == c.code) {
          p = at + want.length;
          n += c.length;
          continue;
        }
      }
    }
    // No match here: the last "*" takes one more character.
    if (starP == std::string_view::npos) return false;
    starN += CharacterAt(name, starN).length;
    n = starN;
    p = starP;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string WithoutBlanks(std::string_view text) {
  std::string kept;
  std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return c != ' '; });
  return kept;
}

// Whether no byte of the text is above 7Fh. Each name and path written goes
// through it, so it reads eight bytes at a time, the last eight (or four)
// over the ones before where the length is no multiple of them.
bool IsAscii(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  std::uint64_t bits = 0;
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) bits |= word(p + at);
    bits |= word(p + n - 8);
  } else if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    bits = first | last;
  } else if (n > 0) {
    bits = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) |
           static_cast<unsigned char>(p[n - 1]);
  }
  return (bits & 0x8080808080808080ULL) == 0;
}

// Copies `count` bytes, eight at a time, the last eight (or four) over the
// ones before where the count is no multiple of them; returns the OR of the
// words copied, to tell whether any byte is above 7Fh.
inline std::uint64_t CopyWords(char* to, const char* from, std::size_t count) {
  std::uint64_t bits = 0;
  auto copy = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, from + at, 8);
    std::memcpy(to + at, &w, 8);
    bits |= w;
  };
  if (count >= 8) {
    for (std::size_t at = 0; at + 8 < count; at += 8) copy(at);
    copy(count - 8);
  } else if (count >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + count - 4, 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + count - 4, &last, 4);
    bits = first | last;
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
    bits = static_cast<unsigned char>(from[0]) | static_cast<unsigned char>(from[count / 2]) |
           static_cast<unsigned char>(from[count - 1]);
  }
  return bits;
}

// Appends the UTF-8 text to `into`, with control characters (C0, DEL and
// C1) and bytes that are no part of a UTF-8 character as "\ooo" when
// `escape`.
void AppendShown(Gathered& into, std::string_view text, bool escape) {
  if (!escape) {
    into.append(text);
    return;
  }
  auto octal = [&](unsigned char byte) {
    const char digits[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                           static_cast<char>('0' + (byte & 7))};
    into.append(digits, 4);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      into.push_back(text[i++]);
      continue;
    }
    const Character c = CharacterAt(text, i);
    const bool control = c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F) || c.code >= 0x110000;
    for (std::size_t k = 0; k < c.length; ++k) {
      if (control)
        octal(static_cast<unsigned char>(text[i + k]));
      else
        into.push_back(text[i + k]);
    }
    i += c.length;
  }
}

// A character below U+0100 in a JSON string as "\u00" and two digits.
void AppendJsonEscaped(Gathered& into, unsigned char code) {
  static const char* hex = "0123456789abcdef";
  into.append("\\u00").push_back(hex[code >> 4]);
  into.push_back(hex[code & 15]);
}

// An ASCII character in a JSON string: the quote, the backslash and the
// control characters escaped.
void AppendJsonAscii(Gathered& into, unsigned char byte) {
  if (byte == '"' || byte == '\\') {
    into.push_back('\\');
    into.push_back(static_cast<char>(byte));
  } else if (byte < 0x20 || byte == 0x7f) {
    AppendJsonEscaped(into, byte);
  } else {
    into.push_back(static_cast<char>(byte));
  }
}

// A JSON string of the text of the catalogue (code page 437) into `into`.
void AppendJsonString(Gathered& into, std::string_view text) {
  into.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      AppendJsonAscii(into, byte);
    else
      into.append(Cp437Upper()[byte - 0x80]);
  }
  into.push_back('"');
}

// A JSON string of bytes that are meant as UTF-8; a byte that does not
// belong to a well-formed character is written as U+FFFD, and the C1
// controls (U+0080 to U+009F) as \u escapes, as the C0 ones, so that no
// line of JSON moves a terminal's cursor.
void AppendJsonUtf8(Gathered& into, std::string_view text) {
  into.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      AppendJsonAscii(into, byte);
      ++i;
      continue;
    }
    const std::size_t length = Utf8Length(text.substr(i));
    const auto next = length == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      AppendJsonEscaped(into, next);
      i += 2;
    } else if (length > 0) {
      into.append(text.substr(i, length));
      i += length;
    } else {
      into.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  into.push_back('"');
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace {

// The gathered lines are written once they are this long.
constexpr std::size_t WriteBytes = 64 << 10;

}  // namespace

void Gathered::Grow(std::size_t count) {
  const std::size_t capacity = std::max({capacity_ * 2, size_ + count, std::size_t{256}});
  std::unique_ptr<char[]> bytes(new char[capacity]);
  if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

void Writer::Write(const FoundFile& file) {
  switch (form_.form) {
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
  if (buffer_.size() >= WriteBytes) Flush();
}

void Writer::Flush() {
  if (buffer_.empty()) return;
  if (out_) out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
  failed_ = !out_;
}

void Writer::PutText(std::string_view text) {
  if (!form_.escape && IsAscii(text)) {
    buffer_.append(text);
    return;
  }
  // Code page 437: ASCII as it is, the upper half by its glyphs.
  thread_local std::string utf8;
  utf8.clear();
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      utf8.push_back(c);
    else
      utf8.append(Cp437Upper()[byte - 0x80]);
  }
  AppendShown(buffer_, utf8, form_.escape);
}

void Writer::PutUtf8(std::string_view text) { AppendShown(buffer_, text, form_.escape); }

void Writer::WriteTabs(const FoundFile& file, char end) {
  if (!form_.pathsOnly) {
    // The fields of a volume are views of its key record, the same for
    // each of its files: their text is made once.
    if (file.tapeId.data() != headTape_ || file.date.data() != headDate_) {
      headTape_ = file.tapeId.data();
      headDate_ = file.date.data();
      std::swap(head_, buffer_);
      buffer_.clear();
      PutText(file.tapeId);
      buffer_.push_back('\t');
      PutText(file.volume);
      buffer_.push_back('\t');
      PutText(WithoutBlanks(file.date));
      buffer_.push_back('\t');
      PutText(WithoutBlanks(file.time));
      buffer_.push_back('\t');
      std::swap(head_, buffer_);
    }
  }
  // The usual line, the 8.3 path and name of plain ASCII not escaped: its
  // bytes copied straight into the gathered ones, and looked at for a byte
  // above 7Fh on the way; a line that has one is taken back and written
  // character by character below.
  if (!form_.slashPaths && !form_.escape) {
    const std::size_t head = form_.pathsOnly ? 0 : head_.size();
    const std::size_t size = head + file.path.size() + file.name.size() + 1;
    char* out = buffer_.Extend(size);
    CopyWords(out, head_.data(), head);
    out += head;
    std::uint64_t bits = CopyWords(out, file.path.data(), file.path.size());
    out += file.path.size();
    bits |= CopyWords(out, file.name.data(), file.name.size());
    out[file.name.size()] = end;
    if ((bits & 0x8080808080808080ULL) == 0) return;
    buffer_.Shrink(size);
  }
  if (!form_.pathsOnly) buffer_.append(head_.view());
  if (!form_.slashPaths) {
    PutText(file.path);
  } else if (file.realPath) {
    PutUtf8(*file.realPath);
  } else {
    PutText(catalogue::SlashPath(file.path));
  }
  if (!form_.slashPaths || !file.realPath) PutText(file.name);
  buffer_.push_back(end);
}

void Writer::WriteJson(const FoundFile& file) {
  buffer_.append("{\"tape\":");
  AppendJsonString(buffer_, file.tapeId);
  buffer_.append(",\"volume\":");
  // The volume is a number; a key record that holds anything else keeps
  // its text.
  if (AllDigits(file.volume))
    buffer_.append(file.volume);
  else
    AppendJsonString(buffer_, file.volume);
  buffer_.append(",\"date\":");
  AppendJsonString(buffer_, WithoutBlanks(file.date));
  buffer_.append(",\"time\":");
  AppendJsonString(buffer_, WithoutBlanks(file.time));
  buffer_.append(",\"path\":");
  AppendJsonString(buffer_, file.path);
  buffer_.append(",\"name\":");
  AppendJsonString(buffer_, file.name);
  buffer_.append(",\"long_path\":");
  if (file.realPath)
    AppendJsonUtf8(buffer_, *file.realPath);
  else
    buffer_.append("null");
  buffer_.append("}\n");
}

OutputBuffer::OutputBuffer(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) { buffer_.reserve(WriteBytes); }

bool OutputBuffer::WriteAll(const char* data, std::size_t count) {
  while (count > 0 && error_ == 0) {
    const ssize_t written = ::write(fd_, data, count);
    if (written < 0) {
      if (errno != EINTR) error_ = errno;
      continue;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
  return error_ == 0;
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize OutputBuffer::xsputn(const char* data, std::streamsize count) {
  if (error_ != 0) return 0;
  const auto size = static_cast<std::size_t>(count);
  if (buffer_.size() + size > WriteBytes && sync() != 0) return 0;
  if (size >= WriteBytes) return WriteAll(data, size) ? count : 0;
  buffer_.append(data, size);
  return count;
}

int OutputBuffer::sync() {
  const bool written = WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
  return written ? 0 : -1;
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
        // A pattern without wildcards is the one name it accepts.
        if (first == std::string::npos) query.nameAmong = {glob};
        query.hintsIgnoreCase = caseless;
      }
    }
    query.name = [globs = std::move(globs), caseless, lower](std::string_view name) {
      // Each scanning thread has its own text.
      thread_local std::string folded;
      std::string_view text = name;
      if (caseless) {
        lower(name, folded);
        text = folded;
      }
      for (const Glob& glob : globs)
        if (glob.Matches(text)) return true;
      return false;
    };
  }
  if (options.path) {
    // The scan looks for the path's text itself, in any case.
    query.pathRule = options.subdirectories ? catalogue::ScanQuery::PathRule::Below
                                            : catalogue::ScanQuery::PathRule::Equals;
    query.path = *options.path;
    query.pathIgnoresCase = true;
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
  ascii_ = IsAscii(pattern_);
  // "*" and plain ASCII, or plain ASCII and "*": the name ends or begins
  // with it, byte for byte (no ASCII byte is part of a longer character).
  const auto plain = [](std::string_view text) {
    return !text.empty() && text.find_first_of("*?[\\") == std::string_view::npos && IsAscii(text);
  };
  if (pattern_.size() > 1 && pattern_.front() == '*' && plain(std::string_view(pattern_).substr(1)))
    ends_ = true;
  else if (pattern_.size() > 1 && pattern_.back() == '*' && plain(std::string_view(pattern_).substr(0, pattern_.size() - 1)))
    begins_ = true;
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

bool Glob::Matches(std::string_view name) const {
  if (ends_) return name.ends_with(std::string_view(pattern_).substr(1));
  if (begins_) return name.starts_with(std::string_view(pattern_).substr(0, pattern_.size() - 1));
  if (fixed_) {
    // A "?" stands for one to four bytes, a plain character for itself.
    if (name.size() < pattern_.size()) return false;
    if (name.size() == pattern_.size()) {
      bool bytes = true;  // each "?" is one byte of ASCII in the name
      for (std::size_t at = pattern_.size(); at > 0; --at) {
        if (pattern_[at - 1] != '?') {
          if (pattern_[at - 1] != name[at - 1]) return false;
        } else if (static_cast<unsigned char>(name[at - 1]) >= 0x80) {
          bytes = false;
        }
      }
      if (bytes) return true;
    } else if (ascii_ && IsAscii(name)) {
      return false;
    }
    return GlobMatches(pattern_, name);
  }
  if (!literal_.empty() && name.find(literal_) == std::string_view::npos) return false;
  return GlobMatches(pattern_, name);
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
  // Looked up by a view of the scan's line, without a copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  TextSet shortPaths;
  TextSet shortNames;    // the names of shortPaths, a quicker first test
  TextSet shortFolders;  // and their folders
  bool unreadable = false;  // the real-name file could not be read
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
  query.makeMatch = [&] {
    return [&, unescaped = std::string()](std::string_view shortPath, std::string_view escaped) mutable {
      // "/" is never escaped: the real folder and name are taken apart
      // first, and each is unescaped only when it holds an escape and is
      // looked at.
      const catalogue::PathAndName realParts = catalogue::SplitRealPath(escaped);
      auto plain = [&unescaped](std::string_view text) -> std::string_view {
        if (text.find('%') == std::string_view::npos) return text;
        unescaped = catalogue::UnescapedName(text);
        return unescaped;
      };
      const catalogue::PathAndName dos = catalogue::SplitShortPath(shortPath);
      if (!real.NameFits(plain(realParts.name)) && !byName.AcceptsName(dos.name)) return false;
      return real.PathFits(plain(realParts.folder)) || catalogue::PathFits(byName, dos.folder);
    };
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
    RealNames none;
    none.unreadable = true;
    return none;
  }
  return found;
}

// The catalogue folder becomes the current directory, where the catalogue
// keeps its files, and the catalogue is opened as of its last commit
// (committed_view.h), without writing anything: a change another program
// is making, or left half done, is read as it was committed.
void EnterFolder(const std::string& folder) {
  if (!folder.empty() && ::chdir(folder.c_str()) != 0)
    throw platform::RuntimeError("cannot open the catalogue folder " + folder + ": " + std::strerror(errno));
}

std::string NoCatalogueIn(const std::string& folder, const char* missing) {
  return "no catalogue in " + (folder.empty() ? std::string("this folder") : folder) + ": " + missing;
}

std::shared_ptr<const catalogue::CommittedView> OpenCatalogue(const std::string& folder) {
  EnterFolder(folder);
  if (::access(catalogue::KeyFileName, F_OK) != 0 && ::access(catalogue::DataFileName, F_OK) != 0)
    throw platform::RuntimeError(NoCatalogueIn(folder, "neither spooldb.key nor spooldb.dat is there"));
  return catalogue::CommittedView::Open();
}

// --reindex: the name index of the catalogue in `folder` built anew from
// its committed data file, under the writer lock, on `threads` threads (0:
// every core, the work being the parsing of every line). Nothing but the
// index's own files is written: a change another program left half done
// is indexed as it was committed, which is what its recovery leaves.
void Reindex(const std::string& folder, std::ostream& out, int threads) {
  EnterFolder(folder);
  if (::access(catalogue::DataFileName, F_OK) != 0)
    throw platform::RuntimeError(NoCatalogueIn(folder, "spooldb.dat is not there"));
  catalogue::WriterLock lock;
  if (!lock.TryAcquire())
    throw platform::RuntimeError("another program is changing the catalogue; the index is left as it is");
  const std::shared_ptr<const catalogue::CommittedView> view = catalogue::CommittedView::Open();
  const catalogue::CommittedFile& data = view->data();
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const catalogue::name_index::RebuildReport report =
      catalogue::name_index::Rebuild(catalogue::DataFileName, data.fd(), data.length(), threads);
  out << "rk_find: name index rebuilt: " << report.records << " records of " << report.dataBytes
      << " bytes of " << catalogue::DataFileName << " in " << report.indexBytes << " bytes\n";
}

// The message of a write to `out` that failed.
std::string WriteErrorOf(const std::ostream& out) {
  const auto* buffer = dynamic_cast<const OutputBuffer*>(out.rdbuf());
  const int error = buffer && buffer->error() != 0 ? buffer->error() : EIO;
  return std::string("cannot write the list: ") + std::strerror(error);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::optional<std::string>& catalogueSetting, int threads) {
  // --help, --version and an unknown long option are answered as every
  // program of the suite answers them.
  if (auto status = platform::AnswerStandardOptions(Usage, args, out, err)) return *status;
  Options options;
  try {
    options = ParseOptions(args);
  } catch (const OptionError& e) {
    err << e.message << "\nTry 'rk_find --help' for more information.\n" << std::flush;
    return Error;
  }
  const std::string folder = options.catalogueFolder.value_or(catalogueSetting.value_or(""));
  std::uint64_t shown = 0;
  try {
    if (options.reindex) {
      Reindex(folder, out, threads);
      out.flush();
      if (!out) throw platform::RuntimeError(WriteErrorOf(out));
      return Found;
    }
    const catalogue::KeyIndex keys = catalogue::KeyIndex::Read(OpenCatalogue(folder));
    catalogue::ScanQuery byShortName = QueryFor(options);
    byShortName.threads = threads;
    // First the real names the options accept; then the data file, for the
    // records accepted by their 8.3 names and those whose real names were.
    const bool realNamesKept = keys.view()->realNames().present();
    const RealNames real = FindRealNames(options, keys, byShortName, err);
    const auto* buffer = dynamic_cast<const OutputBuffer*>(out.rdbuf());
    WriterForm form;
    form.form = options.form;
    // One form of path for the whole list: real names are shown when the
    // catalogue keeps them (and could read them) and they are not declined.
    form.slashPaths = realNamesKept && !real.unreadable && !options.shortNames;
    form.pathsOnly = options.pathsOnly;
    form.escape = buffer && buffer->terminal() && options.form == OutputForm::Tabs;
    Writer writer(form, out);
    catalogue::ScanQuery query = byShortName;
    if (!real.shortPaths.empty()) {
      // A record is a find by its 8.3 name and path, or by the real name of
      // its 8.3 path. The data file holds the records of one folder
      // together, so whether a folder holds any real-name find is worked
      // out once for each run of records in it.
      query.exactName.clear();
      query.nameBegins.clear();
      query.nameEnds.clear();
      query.nameAmong.clear();
      query.pathRule = catalogue::ScanQuery::PathRule::Any;
      // When the options name one whole name, the names a find may have
      // are it and the 8.3 names of the real ones found (the name index
      // looks them up, where it can).
      const std::string& oneName =
          !byShortName.exactName.empty() ? byShortName.exactName
          : byShortName.nameAmong.size() == 1 ? byShortName.nameAmong[0]
                                             : std::string();
      if (!oneName.empty()) {
        query.nameAmong.assign(real.shortNames.begin(), real.shortNames.end());
        query.nameAmong.push_back(oneName);
        query.hintsIgnoreCase = true;
      }
      // With a pattern the name alone decides first, so that the scan looks
      // at the path only for the few names that may be finds; without one
      // every name may be.
      query.name = nullptr;
      if (!options.patterns.empty()) {
        query.name = [&real, &byShortName](std::string_view name) {
          return real.shortNames.contains(name) || byShortName.AcceptsName(name);
        };
      }
      query.makeMatch = [&real, &byShortName] {
        // What the piece's reader saw last: its folder, and whether that
        // folder holds a real-name find.
        return [&real, &byShortName, folder = std::string(), folderHasFinds = false, seen = false,
                whole = std::string()](std::string_view path, std::string_view name) mutable {
          if (!seen || path != folder) {
            seen = true;
            folder.assign(path);
            folderHasFinds = real.shortFolders.contains(folder);
          }
          if (folderHasFinds) {
            whole.assign(path).append(name);
            if (real.shortPaths.contains(whole)) return true;
          }
          return byShortName.Accepts(path, name);
        };
      };
    }
    catalogue::Scan(catalogue::DataFileName, keys, query, [&](const catalogue::ScanHit& hit) {
      const std::string* realPath = nullptr;
      if (!real.byRecord.empty()) {
        auto it = real.byRecord.find(RealNames::Key(hit.keyId, hit.path, hit.name));
        if (it != real.byRecord.end()) realPath = &it->second;
      }
      // Found through the real name of a file of that 8.3 path on another
      // volume only.
      if (!realPath && !real.shortPaths.empty() && !byShortName.Accepts(hit.path, hit.name)) return true;
      writer.Write(
          {hit.key->tapeId, hit.key->volume, hit.key->date, hit.key->time, hit.path, hit.name, realPath});
      ++shown;
      // A list that cannot be written is not read on.
      return !writer.failed();
    });
    writer.Flush();
    out.flush();
    if (!out) throw platform::RuntimeError(WriteErrorOf(out));
  } catch (const std::exception& e) {
    out.flush();
    err << "rk_find: " << e.what() << "\n" << std::flush;
    return Error;
  }
  return shown > 0 ? Found : NothingFound;
}

}  // namespace rk_find
