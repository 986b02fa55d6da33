/*
 * Lets a test play the user and the outside world: keys come from a queue filled beforehand,
 * programs are answered by the test's handler, and what is printed or run is kept for checking
 * afterwards. A read past the end of the queue throws the screen text, built row by row from video
 * memory, so a script that is too short ends the test instead of hanging it.
 */
#include "platform/fake/fake_machine.h"

#include <algorithm>
#include <cctype>

#include "platform/cp437.h"

namespace platform::fake {

std::string RowText(const Video& video, int row) {
  std::string text;
  for (int column = 1; column <= Video::Columns; ++column)
    text += static_cast<char>(video.character(row, column));
  return text;
}

std::string ScreenText(const Video& video) {
  std::string text;
  for (int row = 1; row <= Video::Rows; ++row) {
    text += Cp437TextToUtf8(RowText(video, row));
    text += '\n';
  }
  return text;
}

void ScriptedKeyboard::type(const std::string& text) {
  // An extended key is one value of two bytes and needs press(); typed here, its bytes would
  // become two separate keys.
  for (char c : text) keys_.emplace_back(1, c);
}

void ScriptedKeyboard::press(const std::string& key) { keys_.push_back(key); }

void ScriptedKeyboard::exhausted() const { throw ScriptExhausted{ScreenText(video_)}; }

std::string ScriptedKeyboard::read() {
  if (keys_.empty()) exhausted();
  std::string key = keys_.front();
  keys_.pop_front();
  return key;
}

void ScriptedKeyboard::waitAvailable() {
  if (keys_.empty()) exhausted();
}

int RecordingSpeaker::beeps() const {
  // Zero hertz marks a beep, so a tone of 0 Hz would be counted too.
  return static_cast<int>(
      std::count_if(sounds.begin(), sounds.end(), [](const Sound& s) { return s.hertz == 0; }));
}

void RecordingPrinter::open() {
  if (offline) throw RuntimeError("printer not ready");
  isOpen = true;
}

void RecordingPrinter::write(const std::string& bytes) {
  if (offline || !isOpen) throw RuntimeError("printer not ready");
  output += bytes;
}

int ScriptedShell::run(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  // Recorded before the handler runs, so a handler that looks at calls finds its own call last.
  calls.push_back(argv);
  return handler ? handler(argv, stdoutPath) : -1;
}

bool FakeDrives::changeDirectory(const std::string& dosPath) {
  // Only the letter decides: "b:\X" succeeds while B is in present, whatever follows the colon,
  // and drive and directory stay as they were.
  if (dosPath.size() < 2 || dosPath[1] != ':') return false;
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dosPath[0])));
  return present.count(letter) > 0;
}

std::optional<std::string> MapSettings::lookUp(const char* name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::fake
