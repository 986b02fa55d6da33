/*
 * Answers from the environment, the locale and the terminal database what the terminal allows, and
 * holds the loop that writes to it. The refusal check comes first; the description, the character
 * set and the screen's holder matter only once it finds no obstacle. Nothing is cached, so each
 * call reads the environment again.
 */
#include "platform/terminal/terminal_environment.h"

#include <langinfo.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "platform/shared_names.h"

namespace platform::terminal {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Compares in lower case, so "en_US.UTF-8" and "C.utf8" both count. The cast is needed because
// tolower is undefined for most negative values.
bool NamesUtf8(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

}  // namespace

std::optional<std::string> WhyNoFullScreen() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return std::string(
        "needs a terminal: standard input and output must be a terminal, not a file or a pipe");
  std::string term = Environment("TERM");
  if (term.empty()) return std::string("needs a terminal that can place the cursor, and TERM is not set");
  if (term == "dumb") return std::string("needs a terminal that can place the cursor; TERM=dumb cannot");
  // A terminal the database does not know passes, because DescribeTerminal falls back to the ANSI
  // description.
  std::optional<TerminalDescription> description = LookUpTerminal(term);
  if (description && description->cursorAddress.empty())
    return "needs a terminal that can place the cursor; TERM=" + term + " cannot (no cursor addressing)";
  return std::nullopt;
}

TerminalDescription DescribeTerminal() {
  std::optional<TerminalDescription> description = LookUpTerminal(Environment("TERM"));
  return description ? *description : AnsiTerminal();
}

bool Utf8Locale() {
  // The locale's own character set where the locale is installed; the names
  // in the environment where it is not.
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  // This changes the locale of the whole process, so the saved name is put back once the character
  // set is read.
  if (std::setlocale(LC_CTYPE, "")) {
    bool utf8 = NamesUtf8(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
  }
  // The first variable that is not empty decides alone: LC_ALL=C with LANG=en_US.UTF-8 gives
  // false.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string value = Environment(name);
    if (!value.empty()) return NamesUtf8(value);
  }
  return false;
}

void WriteAllToTerminal(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool ParentHoldsScreen() {
  // A grandchild that inherits the variable has another parent, so the ids differ and it manages
  // the screen itself.
  std::string holder = Environment(ScreenHolderVariable);
  return !holder.empty() && holder == std::to_string(getppid());
}

}  // namespace platform::terminal
