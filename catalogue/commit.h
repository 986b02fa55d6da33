// Replacing the live catalogue files by rebuilt ones.
//
// Work files are written and made durable (fsync) before they are renamed
// over the live files; a rename replaces its target atomically, so a live
// file exists at every moment. The directory is synced after the renames so
// that they survive a power loss.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace catalogue {

// Called after each step of a commit with the step's name; tests use it to
// look at the files at every point where the run could stop.
using CommitHook = std::function<void(std::string_view step)>;

// key.tmp replaces spooldb.key; no backup is made.
void CommitKeyFile(const CommitHook& hook = {});

// key.tmp and dat.tmp replace spooldb.key and spooldb.dat, and the replaced
// files become spooldb.kbk and spooldb.dbk, byte for byte. Missing backup
// files are no error.
void CommitWithBackup(const CommitHook& hook = {});

// Makes the directory entries of the current directory durable.
void SyncCurrentDirectory();
// rename(2) that raises a FileError on failure.
void Rename(const std::string& from, const std::string& to);
// Removes a file; a missing file is no error.
void RemoveIfPresent(const std::string& path);

}  // namespace catalogue
