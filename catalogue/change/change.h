// Changing the catalogue.
//
// What it does: appends a volume (append.h), deletes or replaces volumes
// (delete.h) through the copy of the kept byte ranges (data_copy.h), keeps
// the real names of catalogued files (real_names.h), and makes a new
// catalogue's files (create.h).
// May include: catalogue/io, catalogue/format, catalogue/store.
// Invariants:
//   1. Each change runs Recover first, under the writer lock, and has one
//      commit point (store.h).
//   2. A change carries the proof of the data file's lines over: it writes
//      every line it keeps or adds as the record writer does, so the file it
//      leaves is proven once the change is committed.
#pragma once

#include "catalogue/change/append.h"
#include "catalogue/change/create.h"
#include "catalogue/change/data_copy.h"
#include "catalogue/change/delete.h"
#include "catalogue/change/index_upkeep.h"
#include "catalogue/change/real_names.h"
