// Every file of a catalogue folder, named once.
//
// What it does: names each file the catalogue keeps in its folder (the live
// files, their backups, the work files a change writes before its commit,
// the intent record, the append mark, the lock file, the proof of the
// data file's lines and its name index), so that no other file spells them.
// May include: nothing of the catalogue.
#pragma once

#include <string>

namespace catalogue {

inline constexpr char KeyFileName[] = "spooldb.key";
inline constexpr char DataFileName[] = "spooldb.dat";
inline constexpr char KeyBackupFileName[] = "spooldb.kbk";
inline constexpr char DataBackupFileName[] = "spooldb.dbk";
inline constexpr char KeyWorkFileName[] = "key.tmp";
inline constexpr char DataWorkFileName[] = "dat.tmp";
// Second names for the live files while they become the backups.
inline constexpr char KeyBackupWorkFileName[] = "kbk.tmp";
inline constexpr char DataBackupWorkFileName[] = "dbk.tmp";
// The real names of catalogued files whose name on the tape differs from the
// one the listing shows (real_names.h), and its work file.
inline constexpr char RealNamesFileName[] = "spooldb.lfn";
inline constexpr char RealNamesWorkFileName[] = "lfn.tmp";
// The name index of the data file (name_index.h): its segment bodies and
// its manifest, each under the data file's name with its suffix after it;
// a new bodies file and a new manifest are written under their names with
// NameIndexWorkSuffix after them first, and renamed into place.
inline constexpr char NameIndexSuffix[] = ".nix";
inline constexpr char NameIndexManifestSuffix[] = ".nim";
inline constexpr char NameIndexWorkSuffix[] = ".tmp";
inline std::string NameIndexPathOf(const std::string& dataPath) { return dataPath + NameIndexSuffix; }
inline std::string NameIndexManifestPathOf(const std::string& dataPath) {
  return dataPath + NameIndexManifestSuffix;
}
inline std::string NameIndexWorkPathOf(const std::string& indexPath) { return indexPath + NameIndexWorkSuffix; }
// Those of spooldb.dat, spelled whole for the list of work files below.
inline constexpr char NameIndexFileName[] = "spooldb.dat.nix";
inline constexpr char NameIndexManifestFileName[] = "spooldb.dat.nim";
inline constexpr char NameIndexWorkFileName[] = "spooldb.dat.nix.tmp";
inline constexpr char NameIndexManifestWorkFileName[] = "spooldb.dat.nim.tmp";
// Every work file a change may leave behind; recovery removes those of a
// change that never reached its commit point.
inline constexpr const char* WorkFileNames[] = {KeyWorkFileName,        DataWorkFileName,
                                                KeyBackupWorkFileName,  DataBackupWorkFileName,
                                                RealNamesWorkFileName,  NameIndexWorkFileName,
                                                NameIndexManifestWorkFileName};
// The intent record of a change of more than one file: the list of work file
// to live file renames that the change consists of, ended by an end line.
// Once it is durable the change is committed; recovery finishes the renames.
inline constexpr char IntentFileName[] = "spooldb.cmt";
// The append mark: while a volume is appended in place, the KeyId it gets and
// the lengths of spooldb.dat and spooldb.lfn before it, made durable before
// the first record is written. Readers read no further than those lengths
// until the key file holds the KeyId; recovery and an undo cut back to them.
inline constexpr char AppendMarkFileName[] = "spooldb.apd";
// The lock file: a writer holds an flock on it for its whole run, and
// recovery for the time it works; the moments that move names hold a lock
// on its first byte, which readers take shared while they open the files.
// Its contents are never used.
inline constexpr char LockFileName[] = "spooldb.lck";

// The proof of a data file's lines (line proof) sits beside it under its
// name with ProofSuffix after it, and is written under that name with
// ProofWorkSuffix after it first.
inline constexpr char ProofSuffix[] = ".chk";
inline constexpr char ProofWorkSuffix[] = ".tmp";
inline std::string ProofPathOf(const std::string& dataPath) { return dataPath + ProofSuffix; }
inline std::string ProofWorkPathOf(const std::string& proofPath) { return proofPath + ProofWorkSuffix; }

}  // namespace catalogue
