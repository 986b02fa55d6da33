/*
 * Turns words into tape commands and exit statuses. The dispatcher matches the first word without
 * regard to case and passes the rest on to a handler, some of them here and the larger ones
 * elsewhere. With no words at all it starts the interactive loop, which splits each typed line and
 * calls the dispatcher again. No drive state is kept between commands: label, config and volumes
 * look the drive or tape up afresh. In the handlers here, 2 means wrong usage and 1 that the work
 * failed or a volume is damaged.
 */
#include "tape/program.h"

#include <filesystem>
#include <istream>
#include <ostream>

#include "platform/settings.h"
#include "platform/standard_options.h"
#include "tape/backup.h"
#include "tape/dos_names.h"
#include "tape/drive.h"
#include "tape/listing.h"
#include "tape/restore.h"

namespace tape {
namespace {

constexpr const char* kHelp =
    "Commands:\n"
    "  search PATTERN [/P] [/S] [/V=N]  list volume N (default 1), /S: subfolders\n"
    "  restore SOURCE TARGET [switches] e.g. restore \\DOS\\ D:\\DOS\\ /O/P/S/V=2\n"
    "                                   /O overwrite, /-O keep existing (default)\n"
    "                                   /S with subfolders, /V=N volume, /L=PASSWORD\n"
    "                                   /K keep setuid, setgid and sticky bits\n"
    "  backup FOLDER                    write FOLDER as the next volume\n"
    "  label NAME                       name the tape in the drive\n"
    "  config [FOLDER]                  show or set the tape drive folder\n"
    "  volumes                          list the volumes and their states\n"
    "  help                             this text\n"
    "  quit                             leave (in the shell)\n";

// The drive is looked up before the name is tested for line breaks, so with no drive set even such
// a name ends with 1, not 2.
int Label(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  if (words.size() != 1 || words[0].empty()) {
    err << "tape: label needs one name: tape label NAME\n";
    return 2;
  }
  std::optional<DriveSetting> drive = CurrentDrive();
  if (!drive) {
    Say(err, kNoDriveMessage);
    return 1;
  }
  if (words[0].find_first_of("\r\n") != std::string::npos) {
    err << "tape: a label is one line\n";
    return 2;
  }
  std::string error = WriteLabel(drive->folder, words[0]);
  if (!error.empty()) {
    Say(err, error);
    return 1;
  }
  out << "Tape labelled " << PrintableAscii(words[0]) << ".\n";
  return 0;
}

// The drive is looked up before anything is saved, so the closing note about RK_TAPE_DRIVE speaks
// of the setting in force when the command began.
int Config(const std::vector<std::string>& words, std::istream& in, std::ostream& out, std::ostream& err) {
  if (words.size() > 1) {
    err << "tape: config takes at most one folder: tape config [FOLDER]\n";
    return 2;
  }
  std::optional<DriveSetting> drive = CurrentDrive();
  std::string folder;
  if (words.empty()) {
    out << "Tape drive folder: "
        << (drive ? PrintableAscii(drive->folder) + " (from " + PrintableAscii(drive->from) + ")" : "not set")
        << "\n";
    out << "New tape drive folder (ENTER keeps it): " << std::flush;
    std::string line;
    // End of input counts as an empty answer and keeps the folder.
    if (!std::getline(in, line)) line.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) {
      out << "Unchanged.\n";
      return 0;
    }
    // Only the blanks around the answer go, those inside stay: "  /srv/my tapes " has its first
    // character at 2 and its last at 14, which gives the 13 characters "/srv/my tapes".
    folder = line.substr(first, line.find_last_not_of(" \t") - first + 1);
  } else {
    folder = words[0];
  }
  std::error_code failure;
  // Stored absolute, so the setting does not depend on the directory a later command starts in.
  // The normal form is worked out from the text alone, without following symbolic links:
  // "/srv/x/../t1/" becomes "/srv/t1/", and the loop below takes off the last slash but leaves a
  // bare "/" whole.
  std::string absolute = std::filesystem::absolute(folder, failure).lexically_normal().string();
  if (failure) absolute = folder;
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  std::string error = SaveDriveFolder(absolute);
  if (!error.empty()) {
    Say(err, error);
    return 1;
  }
  out << "Tape drive folder set to " << PrintableAscii(absolute) << ".\n";
  if (!std::filesystem::is_directory(absolute, failure))
    out << "Note: " << PrintableAscii(absolute)
        << " does not exist yet: the drive holds no tape until it does.\n";
  if (drive && drive->from == platform::SettingName(platform::Setting::TapeDrive))
    out << "Note: RK_TAPE_DRIVE is set and takes precedence while it is.\n";
  return 0;
}

// Every volume with its state, as the search and the restore see it. Each
// one is read through, so this takes as long as reading the whole tape.
int Volumes(std::ostream& out, std::ostream& err) {
  std::string error;
  std::optional<Tape> tape = LoadTapeInDrive(error);
  if (!tape) {
    Say(err, error);
    return 1;
  }
  out << "Tape " << PrintableAscii(tape->label.empty() ? "(no label)" : tape->label) << " in "
      << PrintableAscii(tape->folder) << ":\n";
  // Only a damaged volume makes the exit status 1; continuations, and a tape with no volumes,
  // still give 0.
  int damaged = 0;
  for (std::size_t i = 0; i < tape->volumes.size(); ++i) {
    Volume volume;
    // Volumes are numbered from 1 but indexed from 0: at i = 1 this reads volume 2, which may
    // continue volume 1 (i) or run on to volume 3 (i + 2).
    const VolumeCheck check = ReadTapeVolume(*tape, static_cast<int>(i + 1), "", volume);
    std::string state;
    switch (check.state) {
      case VolumeState::Readable:
        state = "readable";
        // A volume can be readable and still carry a damage text; that is shown here as running on
        // to the next volume.
        if (!volume.damage.empty()) state += ", continued on volume " + std::to_string(i + 2);
        break;
      case VolumeState::Continuation:
        state = "continues volume " + std::to_string(i);
        break;
      case VolumeState::Damaged:
        state = "damaged: " + check.reason;
        ++damaged;
        break;
    }
    out << "  volume " << i + 1 << ": "
        << PrintableAscii(std::filesystem::path(tape->volumes[i]).filename().string()) << " ("
        << PrintableAscii(state) << ")\n";
  }
  if (tape->volumes.empty()) out << "  no volumes\n";
  return damaged ? 1 : 0;
}

// Returns the status of the last command run; blank lines and quit leave it as it was, and a
// failed command does not end the loop.
int Shell(std::istream& in, std::ostream& out, std::ostream& err) {
  out << "Reelkeep TAPE " << platform::Version() << " - type help for the commands, quit to leave.\n";
  int status = 0;
  std::string line;
  while (true) {
    out << "TAPE> " << std::flush;
    if (!std::getline(in, line)) break;
    std::vector<std::string> words = SplitWords(line);
    if (words.empty()) continue;
    std::string command = UpperAscii(words[0]);
    if (command == "QUIT" || command == "EXIT") break;
    // The words are not empty here, so this call cannot start a second shell. Config reads its
    // answer from the same input, so in piped input the line after a bare "config" is taken as the
    // folder.
    status = run(words, in, out, err);
    out << std::flush;
  }
  out << "\n";
  return status;
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (args.empty()) return Shell(in, out, err);
  const std::string command = UpperAscii(args[0]);
  const std::vector<std::string> words(args.begin() + 1, args.end());
  if (command == "SEARCH") return Search(words, out, err);
  if (command == "RESTORE") return Restore(words, out, err);
  if (command == "BACKUP") return Backup(words, out, err);
  if (command == "LABEL") return Label(words, out, err);
  if (command == "CONFIG") return Config(words, in, out, err);
  if (command == "VOLUMES") return Volumes(out, err);
  if (command == "HELP" || command == "/?") {
    out << kHelp;
    return 0;
  }
  // Here the help goes to the error stream, so standard output stays empty after a mistyped
  // command.
  Say(err, "unknown command " + args[0]);
  err << kHelp;
  return 2;
}

}  // namespace tape
