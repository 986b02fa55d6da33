// The lines of rkrestor.bat, the hand-over batch file that rkmain writes for
// the launcher. The suite writes a small, fixed set of lines; each one is
// recognised here and turned into one command. Nothing is ever handed to a
// command interpreter: a restore line carries paths read from tape listings
// and text typed by the user, so its words become plain arguments, and a
// line of any other form is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

enum class Action {
  Nothing,      // "@echo off", "echo on", an empty line
  ClearScreen,  // "cls"
  Echo,         // "echo TEXT" and "echo." (empty text)
  Pause,        // "pause"
  Run,          // a program of the suite or the user's shell
  NextRound,    // "rk.bat [ARG]": the launcher starts rkmain again with ARG
  Refuse,       // any other line
};

// The programs a batch line can name.
enum class Program {
  None,
  Catalogue,  // rk_ct.exe
  Print,      // rk_pt.exe
  Tape,       // tape.exe, config.exe and TAPE RESTORE: the tape program
  UserShell,  // command.com
};

struct BatchCommand {
  Action action = Action::Nothing;
  Program program = Program::None;
  // Run: the arguments after the program ("config" for config.exe,
  // "RESTORE" and the words of a restore line).
  std::vector<std::string> args;
  // Echo: the text to show. NextRound: the argument for rkmain (may be
  // empty). Run: the program name as the line wrote it, for messages.
  // Refuse: the whole line.
  std::string text;
};

// Recognises one line (without its line end; a trailing carriage return is
// ignored as well). Command words are compared without regard to case.
BatchCommand ParseBatchLine(std::string_view line);

// The lines of a batch file's bytes, ended by CR LF or by LF.
std::vector<std::string> SplitBatchLines(std::string_view bytes);

}  // namespace launcher
