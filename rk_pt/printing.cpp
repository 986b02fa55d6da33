// The print file, the completion window with the printing, and the delete
// question.
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "catalogue/change/real_names.h"
#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"
#include "rk_pt/pages.h"
#include "rk_pt/print_file.h"
#include "rk_pt/print_program.h"
#include "screen/numbers.h"
#include "screen/program.h"

namespace rk_pt {

namespace {

class PrinterPages : public PageOutput {
 public:
  PrinterPages(screen::Session& session, const std::function<void()>& closeFiles)
      : session_(session), printer_(session.machine.printer()), closeFiles_(closeFiles) {}

  void Frame(const std::string& line) override { printer_.write(Line(line)); }
  bool Body(std::string_view line) override {
    try {
      printer_.write(Line(line));
      return true;
    } catch (...) {
      // The printer's failure goes to the printer report, as from any
      // statement the report guards.
      return screen::WithPrinterHandler(session_, closeFiles_, [] { throw; });
    }
  }

 private:
  // Every printed line ends with CR LF; one text is reused for all lines.
  const std::string& Line(std::string_view line) {
    line_.resize(line.size() + 2);
    std::memcpy(line_.data(), line.data(), line.size());
    std::memcpy(line_.data() + line.size(), "\r\n", 2);
    return line_;
  }

  screen::Session& session_;
  platform::Printer& printer_;
  const std::function<void()>& closeFiles_;
  std::string line_;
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
  // The entries to print, in order, their headings, and where each KeyId
  // stands among them.
  std::vector<int> entries;
  std::vector<VolumeHeading> headings;
  std::unordered_map<std::string_view, std::size_t> position;
  bool repeated = false;
  for (int entry = r.FirstPrintEntry; entry <= r.LastPrintEntry; ++entry) {
    const VolumeKey& key = r.VolumeKeys[static_cast<std::size_t>(entry)];
    if (key.keyId.empty()) continue;
    repeated |= !position.emplace(key.keyId, entries.size()).second;
    entries.push_back(entry);
    headings.push_back({VolumeText(entry), key.date, key.time});
  }
  // The catalogue as of its last commit, whatever a writer does meanwhile.
  catalogue::KeyIndex keys(catalogue::CommittedView::Open());
  std::unique_ptr<PrintFileWriter> file;
  PrintPass pass;
  pass.volumes = &headings;
  pass.position = &position;
  // RK_LONG_NAMES=1 prints the real path and name where the catalogue has
  // them, and every other path with "/" (all its parts are DOS names).
  const bool longNames = platform::LongNames(s_.machine.settings());
  r.RealNames = longNames;
  const catalogue::RealNameTable real =
      longNames
          ? catalogue::RealNameTable::Read([&](std::string_view keyId) { return position.contains(keyId); },
                                           keys.view()->realNames())
          : catalogue::RealNameTable();
  if (longNames)
    pass.printedAs = [&](const catalogue::ScanHit& hit,
                         std::string& scratch) -> std::pair<std::string_view, std::string_view> {
      if (const std::string* path = real.Find(hit.keyId, hit.path, hit.name)) {
        const catalogue::PathAndName parts = catalogue::SplitRealPath(*path);
        return {parts.folder, parts.name};
      }
      scratch = catalogue::SlashPath(hit.path);
      return {scratch, hit.name};
    };
  // The progress message of the volume whose lines come next.
  pass.beginning = [&](std::size_t at) {
    s_.windows.ClearWindow();
    s_.windows.WindowPrintCentred(2, "Processing Volume #" + VolumeText(entries[at]) + "...");
    s_.machine.present();
  };
  auto begin = [&](std::size_t at) {
    pass.beginning(at);
    file->BeginVolume(headings[at]);
  };
  // The volumes of a tape stand in the data file in the order in which they
  // were catalogued, which is that of their key records. When that is the
  // order of their numbers, one pass over the data file writes them all;
  // otherwise there is one pass per volume. Should a record still come for
  // a volume already written (a data file not in the key file's order), the
  // file is written again with one pass per volume.
  bool inOrder = !repeated;
  if (inOrder) {
    std::size_t next = 0;
    for (const auto& key : keys.records()) {
      const auto it = position.find(key->keyId);
      if (it == position.end()) continue;
      if (it->second < next) {
        inOrder = false;
        break;
      }
      next = it->second + 1;
    }
  }
  if (inOrder) {
    file = std::make_unique<PrintFileWriter>(r.PrintFileName, r.TapeId, r.NamesMode, longNames);
    catalogue::ScanQuery query;
    query.volume = [&](const catalogue::KeyRecord& key) { return position.contains(key.keyId); };
    query.threads = 0;
    std::size_t begun = 0;
    inOrder = file->WriteScan(keys, query, pass, begun);
    if (inOrder)
      while (begun < entries.size()) begin(begun++);
  }
  if (!inOrder) {
    file.reset();
    file = std::make_unique<PrintFileWriter>(r.PrintFileName, r.TapeId, r.NamesMode, longNames);
    for (std::size_t at = 0; at < entries.size(); ++at) {
      begin(at);
      const std::string& keyId = r.VolumeKeys[static_cast<std::size_t>(entries[at])].keyId;
      // This pass's records are all of this volume.
      const std::unordered_map<std::string_view, std::size_t> only{{keyId, at}};
      PrintPass one = pass;
      one.position = &only;
      catalogue::ScanQuery query;
      query.volume = [&](const catalogue::KeyRecord& key) { return key.keyId == keyId; };
      query.threads = 0;
      std::size_t begun = at + 1;
      file->WriteScan(keys, query, one, begun);
    }
  }
  r.PrintFileSize = file->Finish();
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
  if (!PrintPages(*file, request_.NamesMode, pages, request_.RealNames)) return false;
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
