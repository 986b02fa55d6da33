// The catalogue's file layer.
//
// What it does: every open, read, map, write, sync, rename, link, unlink,
// truncation and in-kernel copy of a catalogue file (file_layer.h), the
// write-out of a file started as it is written (write_behind.h), and the
// pieces of a file worked on side by side and handed back in order
// (in_order.h), cut at line starts in line_pieces.h: the one file pipeline
// that the search and the deletion copy both drive.
// May include: the system's headers only; nothing of the catalogue or of
// platform/.
// Invariants:
//   1. Each call behaves as the system call it names: -1 with errno set on
//      failure, nothing thrown.
//   2. Each call first asks the fault hook, when one is set, so that a test
//      can make any one operation fail, or end the process there.
//   3. Nothing above this wing calls the system for a catalogue file itself.
#pragma once

#include "catalogue/io/file_layer.h"
#include "catalogue/io/in_order.h"
#include "catalogue/io/line_pieces.h"
#include "catalogue/io/write_behind.h"
