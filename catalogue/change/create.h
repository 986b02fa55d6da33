// Creating a catalogue's files.
//
// What it does: makes the four files of a new catalogue, each of its
// header or initial line; the data file is kept with the proof of its
// lines, so a catalogue made here is proven from its first line on.
// May include: catalogue/io, catalogue/format, catalogue/store.
#pragma once

#include <string>

#include "catalogue/store/file_names.h"

namespace catalogue {

// New catalogue files: a key file of its header with the counter 48,48,48,48,
// a data file of its header, backups of their one initial line.
void CreateKeyFile(const std::string& path = KeyFileName);
void CreateDataFile(const std::string& path = DataFileName);
void CreateKeyBackupFile(const std::string& path = KeyBackupFileName);
void CreateDataBackupFile(const std::string& path = DataBackupFileName);

}  // namespace catalogue
