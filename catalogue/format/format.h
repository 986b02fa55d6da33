// The forms of the catalogue's lines.
//
// What it does: list form, the line syntax of every catalogue file
// (list_form.h); the key and data records and their readers and writers
// (records.h); the form of the lines the writers write, recognised a run at
// a time (written_lines.h); the escape of real names (name_escape.h); the
// reader of the tape program's volume listing (listing_reader.h).
// May include: catalogue/io, platform/. Knows no file of a catalogue folder
// by name: its readers and writers are given the path or the descriptor.
// Invariants:
//   1. Every line is read back by the list-form rules, whatever its form; a
//      faster reader of written lines takes only lines it has proven to be
//      as the writers write them, and gives the fields the rules give.
//   2. A writer adds no half line: nothing reaches the file before Flush or
//      Close.
#pragma once

#include "catalogue/format/list_form.h"
#include "catalogue/format/listing_reader.h"
#include "catalogue/format/name_escape.h"
#include "catalogue/format/records.h"
#include "catalogue/format/written_lines.h"
