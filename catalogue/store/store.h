// The catalogue folder's files as one committed state.
//
// What it does: names every file of the folder (file_names.h); changes them
// with one commit point per change (commit.h); brings them back to a whole
// state after any stop and keeps writers one at a time (recovery.h, the
// writer lock); marks an append in place (append_mark.h); opens one
// committed state for a reader (committed_view.h); keeps the proof of the
// data file's lines (line_proof.h) and the name index beside it
// (name_index.h).
// May include: catalogue/io, catalogue/format.
// Invariants:
//   1. A change is either wholly in place or not at all after any stop, a
//      power cut included: its commit point is a single rename or the
//      durable intent record naming every rename.
//   2. Only the moments that move names (the renames, the append mark made
//      or removed) hold the exclusive lock on the lock file's first byte;
//      readers take it shared while they open, so they open one state.
//   3. Every work file is made new, never through a link; the live files
//      are appended to without following a link.
//   4. Recovery runs in the writers and at the main program's start, never
//      in a reader; with nothing to do it costs a few system calls.
//   5. A proof counts only for the version of the data file it names and
//      only where the bytes read add up to its sum.
//   6. The name index counts only for the version of the data file it names,
//      up to the length it covers, and only for candidates: each is read.
#pragma once

#include "catalogue/store/append_mark.h"
#include "catalogue/store/commit.h"
#include "catalogue/store/committed_view.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/store/name_index.h"
#include "catalogue/store/recovery.h"
