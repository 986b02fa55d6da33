// The print file, the completion window with the printing, and the delete
// question.
#include <filesystem>
#include <optional>
#include <system_error>

#include "catalogue/records.h"
#include "rk_pt/pages.h"
#include "rk_pt/print_file.h"
#include "rk_pt/print_program.h"
#include "screen/numbers.h"
#include "screen/program.h"

namespace rk_pt {

namespace {

// Every printed line ends with CR LF.
std::string PrinterLine(std::string_view line) {
  std::string bytes(line);
  bytes += "\r\n";
  return bytes;
}

// Page frames go straight to the printer: a failure there is left to the
// general error report. Body lines are written with the printer handler
// armed around each one.
class PrinterPages : public PageOutput {
 public:
  PrinterPages(screen::Session& session, const std::function<void()>& closeFiles)
      : session_(session), printer_(session.machine.printer()), closeFiles_(closeFiles) {}

  void Frame(const std::string& line) override { printer_.write(PrinterLine(line)); }
  bool Body(std::string_view line) override {
    return screen::WithPrinterHandler(session_, closeFiles_, [&] { printer_.write(PrinterLine(line)); });
  }

 private:
  screen::Session& session_;
  platform::Printer& printer_;
  const std::function<void()>& closeFiles_;
};

}  // namespace

std::string PrintProgram::VolumeText(int entry) const {
  return request_.AllVolumes() ? screen::NumberText(entry) : request_.VolumeChoice;
}

Step PrintProgram::PrintFileRoutines() {
  s_.SetRoutineName("the Print File Routines.");
  PrintRequest& r = request_;
  Open(s_, ProgressWindow);
  r.PrintFileName = PrintFileName(r.TapeId, r.VolumeChoice);
  PrintFileWriter file(r.PrintFileName, r.TapeId, r.NamesMode);
  for (int entry = r.FirstPrintEntry; entry <= r.LastPrintEntry; ++entry) {
    const VolumeKey& key = r.VolumeKeys[static_cast<std::size_t>(entry)];
    if (key.keyId.empty()) continue;
    s_.windows.ClearWindow();
    s_.windows.WindowPrintCentred(2, "Processing Volume #" + VolumeText(entry) + "...");
    s_.machine.present();
    file.BeginVolume(VolumeText(entry), key.date, key.time);
    // One pass over the data file per volume; the reader carries the path
    // for the same-path mark across all records.
    catalogue::DataReader data;
    catalogue::DataRecord record;
    while (data.Next(record))
      if (record.keyId == key.keyId) file.Record(record.path, record.name);
  }
  r.PrintFileSize = file.Finish();
  r.VolumeKeys.clear();
  r.VolumeKeys.shrink_to_fit();
  return Step::DoneRoutines;
}

Step PrintProgram::DoneRoutines() {
  s_.SetRoutineName("the Done Routines.");
  s_.windows.CloseWindow();  // the progress window
  return Step::Completion;
}

Step PrintProgram::Completion() {
  auto& w = s_.windows;
  Open(s_, CompletionWindow);
  w.WindowPrintCentred(1, "Processing completed.");
  w.WindowPrintCentred(2, "Data resides in the file named");
  // A size is a whole number: all its digits, after the one blank.
  w.WindowPrintCentred(3, request_.PrintFileName + "  " + std::to_string(request_.PrintFileSize) + " bytes");
  w.WindowPrintCentred(4, "Print file? (Y)/N");
  std::string key = screen::UpperCase(s_.WaitKey());
  if (key == screen::EnterKey) key = "Y";
  s_.SetRoutineName("the Print routines.");
  if (key != "Y") return Step::AnotherTape;
  w.ClearWindow();
  w.WindowPrintCentred(2, "Printing...");
  s_.machine.present();
  return PrintTheFile() ? Step::AfterPrinting : Step::Completion;
}

bool PrintProgram::PrintTheFile() {
  platform::Printer& printer = s_.machine.printer();
  std::optional<catalogue::LineReader> file;
  file.emplace(request_.PrintFileName);
  // Before the printer report: both files closed. The printer has already
  // failed, so a failure to close it says nothing new.
  const std::function<void()> closeFiles = [&] {
    file.reset();
    try {
      printer.close();
    } catch (const std::exception&) {
    }
  };
  if (!screen::WithPrinterHandler(s_, closeFiles, [&] { printer.open(); })) return false;
  PrinterPages pages(s_, closeFiles);
  // After a failed body line the file is closed and PrintPages returns at
  // once, without reading on.
  if (!PrintPages(*file, request_.NamesMode, pages)) return false;
  file.reset();
  // A printer command tells whether it printed only when it ends, so a
  // failure there is a printer failure like one while writing.
  return screen::WithPrinterHandler(s_, closeFiles, [&] { printer.close(); });
}

Step PrintProgram::AfterPrinting() {
  auto& w = s_.windows;
  w.ClearWindow();
  w.WindowPrintCentred(1, "Printing Completed.");
  w.WindowPrintCentred(3, "Delete file " + request_.PrintFileName);
  w.WindowPrintCentred(4, "(Y)/N?");
  if (s_.AskYesNo() == "Y") {
    std::error_code error;
    if (!std::filesystem::remove(request_.PrintFileName, error) || error)
      throw platform::RuntimeError("cannot delete " + request_.PrintFileName);
  }
  return Step::AnotherTape;
}

}  // namespace rk_pt
