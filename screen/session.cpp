/*
 * Turns keystrokes into answers and puts the common prompt messages on the topmost window.
 * ReadField sets cursor and colour, lets ReadLine edit the line with echo, and cuts the result
 * down with FirstItem. One-key questions go through AskKey, which loops until an accepted key
 * arrives. The message helpers need an open window, because they take their position from it.
 */
#include "screen/session.h"

namespace screen {

std::string UpperCase(const std::string& text) {
  std::string out = text;
  for (char& ch : out) {
    // Where char is signed, codes above 0x7F are negative and would match none of the cases below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0x84:
        c = 0x8E;
        break;
      case 0x94:
        c = 0x99;
        break;
      case 0x81:
        c = 0x9A;
        break;
      case 0x82:
        c = 0x90;
        break;
      case 0xA4:
        c = 0xA5;
        break;
      case 0x86:
        c = 0x8F;
        break;
      case 0x87:
        c = 0x80;
        break;
      default:
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    }
    ch = static_cast<char>(c);
  }
  return out;
}

// `a b, c` gives `a b`, and `7 ,x` keeps the blank after the 7. `"a,b" c` gives `a,b`; an unclosed
// quote runs to the end of the line. An empty line gives an empty item.
std::string FirstItem(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
  if (i < line.size() && line[i] == '"') {
    std::size_t end = line.find('"', i + 1);
    return line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
  }
  std::size_t end = line.find(',', i);
  return line.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

void Open(Session& session, const WindowValues& v) {
  session.windows.OpenWindow(v.row, v.column, v.height, v.width, v.attribute, v.frame, v.shadow, v.opening);
}

void RebuildWindow(Session& session, const WindowValues& values, const std::string& title,
                   int backgroundCharacter, int backgroundAttribute) {
  session.windows.CloseWindow();
  // Closing restores only the window's saved rectangle, so overrun text beside it would remain.
  // The band must be painted before reopening, since Open saves these cells as the new background.
  session.q.QFILL(values.row, 1, 10, 80, backgroundCharacter, backgroundAttribute);
  Open(session, values);
  session.windows.WindowBorderText(2, title);
}

// `windows` is handed `q` and `console`, so both must stay declared before it in the class.
Session::Session(platform::Machine& m) : machine(m), q(m.video), console(m.video), windows(m, q, console) {}

void Session::Sleep(double seconds) {
  // Shows what has been drawn so far; otherwise it would not be seen during the pause.
  machine.present();
  machine.clock().sleepSeconds(seconds);
}

std::string Session::WaitKey() { return machine.keyboard().read(); }

void Session::KeptKeyWait() { machine.keyboard().waitAvailable(); }

std::string Session::ReadLine() {
  std::string line;
  // Steps back, blanks the cell and steps back again. The line must not be empty, as pop_back
  // requires.
  auto erase_last = [&] {
    line.pop_back();
    console.back();
    console.print(" ");
    console.back();
  };
  for (;;) {
    std::string key = WaitKey();
    if (key == EnterKey) {
      console.newline();
      return line;
    }
    // The explicit length keeps the leading zero byte; without it the string would be empty.
    if (key == "\b" || key == std::string("\0K", 2)) {
      if (!line.empty()) erase_last();
    } else if (key == EscKey) {
      while (!line.empty()) erase_last();
    } else if (key.size() == 1 && static_cast<unsigned char>(key[0]) >= 32 && key[0] != 127) {
      // At 255 characters further ones are dropped without echo, while erasing and ENTER still
      // work.
      if (line.size() < MaxLine) {
        line += key;
        console.print(key);
      }
    }
    // Other control and extended keys are not editing keys: ignored.
  }
}

std::string Session::ReadField(int row, int column) {
  console.locate(row, column);
  console.color(15, 4);
  return FirstItem(ReadLine());
}

// `letters` must be in upper case, because the key is converted before the comparison. Keys of
// more than one character are passed over.
std::string Session::AskKey(const std::string& letters, bool acceptEnter) {
  for (;;) {
    std::string key = UpperCase(WaitKey());
    if (key == EnterKey && acceptEnter) return key;
    if (key.size() == 1 && key[0] != '\r' && letters.find(key[0]) != std::string::npos) return key;
  }
}

std::string Session::AskYesNo() {
  std::string key = AskKey("YN", true);
  return key == EnterKey ? "Y" : key;
}

void Session::ShowFieldError(int rowOffset, const std::string& message, int barLength) {
  windows.WindowPrintCentred(rowOffset, message);
  const WindowEntry& top = windows.Top();
  // Has to follow the print, which writes the window's own attribute into the cells of the text.
  q.QATTR(top.Row + rowOffset, top.Col + 1, 1, barLength, MessageAttribute);
  Beep();
}

void Session::ShowBorderMessage(const std::string& bracketedMessage) {
  const WindowEntry& top = windows.Top();
  // Overwrites the earlier message first, so a shorter one does not leave the ends of a longer one
  // standing.
  windows.WindowBorderText(5, std::string(static_cast<std::size_t>(top.Width - 2), static_cast<char>(205)));
  windows.WindowBorderText(5, bracketedMessage);
  Beep();
}

}  // namespace screen
