// Reading the data file for a query.
//
// What it does: the one scan of spooldb.dat that every search goes through
// (scan_engine.h): the records a query accepts, in file order, each with its
// full path and its volume's key record, on one thread or on several.
// May include: catalogue/io, catalogue/format, catalogue/store.
// Invariants:
//   1. The hits, their order and the place where the caller stops are those
//      of reading the file with DataReader on one thread, whatever the
//      strategy or the number of threads.
//   2. Every line passed over without being read by the list-form rules is
//      proven to have the three fields of a record (by this scan, or by a
//      proof whose sum the bytes read add up to, or by the segment of the
//      name index that covers it, which holds only such lines and is
//      trusted only for the version of the file it was built from).
//      Through the index, only the lines it gives for a query's names are
//      read in a segment, each by the scan's own piece scanner; what no
//      segment covers is scanned as without it.
//   3. Every open, read and status of the file goes through the file layer.
//   4. Only a bounded number of pieces is in flight: memory does not grow
//      with the catalogue.
#pragma once

#include "catalogue/scan/scan_engine.h"
