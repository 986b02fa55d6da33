/*
 * Writes each file through its own ListWriter and closes it explicitly; only the data file goes
 * further, with a proving close and then an index step.
 */
#include "catalogue/change/create.h"

#include "catalogue/change/index_upkeep.h"

#include "catalogue/format/list_form.h"
#include "catalogue/format/records.h"
#include "catalogue/store/line_proof.h"

namespace catalogue {

namespace {

// EndLine supplies the line end, so `text` is passed without one.
void CreateWithLine(const std::string& path, std::string_view text) {
  ListWriter out(path, ListWriter::Mode::Create);
  out.Text(text);
  out.EndLine();
  out.Close();
}

}  // namespace

void CreateKeyFile(const std::string& path) {
  ListWriter out(path, ListWriter::Mode::Create);
  WriteNewKeyHeader(out);
  out.Close();
}
void CreateDataFile(const std::string& path) {
  ListWriter out(path, ListWriter::Mode::Create);
  WriteNewDataHeader(out);
  CloseProven(out, path);
  // Comes after the close: it gets only the path, and bytes still buffered in `out` would not be
  // in the file yet.
  IndexNewDataFile(path);
}
void CreateKeyBackupFile(const std::string& path) { CreateWithLine(path, KeyBackupInitText); }
void CreateDataBackupFile(const std::string& path) { CreateWithLine(path, DataBackupInitText); }

}  // namespace catalogue
