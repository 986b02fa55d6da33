// The parts of the real machine that are not the terminal: the free-memory
// figure, drive letters mapped onto folders, and
// the printer as a file or a command.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace platform::terminal {

// MemAvailable of a /proc/meminfo text, in bytes; -1 when it is not there.
long long ParseMemAvailable(const std::string& meminfo);

class SystemMemory : public Memory {
 public:
  long long freeBytes() override;
};

// Drive letters on top of the real current directory.
class MappedDrives : public Drives {
 public:
  // Folders are made absolute (against the current directory) here.
  explicit MappedDrives(const std::map<char, std::string>& folders);
  // The letter whose folder holds the current directory most closely; the
  // lowest letter when no folder holds it.
  char currentDrive() override;
  // The rest of the current directory below that folder, "\"-separated,
  // without the leading "\"; empty at the drive's root or outside every folder.
  std::string currentDirectory() override;
  // "D:\X\" (or "\X", "X" on the current drive): on the current drive,
  // changes the real current directory; on another drive (and for the
  // current drive's root while no folder holds the current directory) only
  // checks that the folder is there, as DOS leaves the current drive. False
  // for an unmapped letter, a folder that does not exist, or a path that
  // climbs above the drive's root.
  bool changeDirectory(const std::string& dosPath) override;
  std::string folder(char letter) override;

 private:
  // The drive that holds the current directory, and the path below it;
  // nothing when no folder holds it.
  std::optional<std::pair<char, std::string>> holder() const;
  // The holder, or the lowest letter at its root.
  std::pair<char, std::string> locate() const;
  std::map<char, std::string> folders_;
};

// A child's wait status as words: "exit status 1", "ended by signal 9".
std::string DescribeExit(int status);

// The printer port. The setting RK_PRINTER names the destination: "|cmd
// args" pipes into that command (split on blanks, run without a shell, its
// own output discarded), anything else is a file opened for appending; by
// default the file "lpt1.prn" in the current directory; a link at the
// file's name, or a second name of a file elsewhere, is refused, never
// written through. A failure raises
// RuntimeError whose text says why first and then names the command or the
// file: "exit status 1: lp -d office", "No such file or directory: lpq".
class DestinationPrinter : public Printer {
 public:
  explicit DestinationPrinter(Settings& settings) : settings_(settings) {}
  ~DestinationPrinter() override;
  void open() override;
  // Gathers the bytes; they are written in large pieces (a failure may so
  // show at a later write or at close).
  void write(const std::string& bytes) override;
  // Writes what is gathered; for a command, waits for it; a command that
  // fails raises RuntimeError.
  void close() override;

 private:
  static constexpr std::size_t FlushBytes = 1 << 20;
  void openCommand(const std::string& commandLine);
  void Flush();
  Settings& settings_;
  int fd_ = -1;
  pid_t child_ = -1;
  std::string command_;  // the command's words, for messages
  std::string pending_;  // written, not yet sent
};

}  // namespace platform::terminal
