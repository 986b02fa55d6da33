// A fresh catalogue in a scratch directory, and volumes added to it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch.h"

namespace catalogue_test {

using File = std::pair<std::string, std::string>;  // name, path

// spooldb.key, spooldb.dat and both backups as a first start makes them.
void MakeFreshCatalogue();

// Adds one volume with its files and commits it; returns its KeyId.
std::string AddVolume(const std::string& tapeId, const std::string& volume, const std::vector<File>& files,
                      const std::string& date = "12-20-2026", const std::string& time = "10:30:00");

// The bytes of every catalogue file that exists, by name, for comparing a
// whole state at once.
struct Snapshot {
  std::string key, dat, kbk, dbk, lfn;
  bool keyTmp = false, datTmp = false, lfnExists = false;
  bool operator==(const Snapshot&) const = default;
};
Snapshot TakeSnapshot();

// Whether the proof of the lines of the file at `path` (line_proof.h) names
// that file as it is now.
bool ProofKept(const std::string& path = "spooldb.dat");

// The name index of spooldb.dat as a search opens it (the whole file
// counting). NameIndexMisses: "" when none is trusted, or when every record
// line inside a segment of the one trusted is a candidate of its name, by
// the name's key and by the name as a prefix; else the first record line it
// misses. NameIndexCovers: whether one is trusted and its segments hold
// every record line.
std::string NameIndexMisses();
bool NameIndexCovers();
// Removes the index and builds it anew from the data file as it is.
void RebuildNameIndex();

}  // namespace catalogue_test
