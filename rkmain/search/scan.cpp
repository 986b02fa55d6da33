// The scans of the data file (by file name and by path) and their screen
// listings.
#include <optional>

#include "catalogue/scan/scan_engine.h"
#include "catalogue/store/file_names.h"
#include "rkmain/search/layout.h"
#include "rkmain/search/search_program.h"
#include "rkmain/search/view_lines.h"
#include "screen/numbers.h"

namespace rkmain::search {

namespace {

const std::string PausePrompt =
    " Press C to Continue, A to Abort, or S to Stop.                                ";

}  // namespace

void SearchProgram::OpenSearchingWindow() {
  Open(s_, SearchingWindow);
  s_.windows.WindowPrintCentred(1, "Searching...");
}

void SearchProgram::FoundCount() {
  s_.windows.WindowBorderText(BottomCentre, "[ Found" + screen::NumberText(state_.FindCount) + " ]");
}

void SearchProgram::CloseScanFiles() {
  data_.reset();
  // The view file is written anew by every search.
  if (view_) view_->CloseUnsynced();
  view_.reset();
  viewFile_.reset();
}

void SearchProgram::ViewLines(std::string_view lines, const std::string& viewRoutine,
                              const std::string& scanRoutine) {
  if (!view_->WritesOut(lines.size())) {
    view_->Raw(lines);
    return;
  }
  s_.SetRoutineName(viewRoutine);
  view_->Raw(lines);
  s_.SetRoutineName(scanRoutine);
}

void SearchProgram::LimitMessage() {
  Open(s_, LimitWindow);
  s_.windows.WindowPrintCentred(1, "FATAL ERROR! Search Aborted!");
  s_.windows.WindowPrintCentred(
      2, "This search has produced over" + screen::NumberText(state_.FindLimit) + " FINDS.");
  s_.windows.WindowPrintCentred(3, "Please read the documentation related to the");
  s_.windows.WindowPrintCentred(4, "configuration file, RKFNDFIL.CFG. Press ENTER.");
  CloseScanFiles();
  s_.Beep();
  s_.AskKey("", true);
}

FindEntry& SearchProgram::BuildFind(std::string_view path, const catalogue::KeyRecord& key,
                                    const std::string& tapeId, const std::string& volume) {
  FindEntry& find = table_[state_.FindCount];
  find.FindNo = FindNoText(state_.FindCount);
  find.FindPath = std::string(path);
  find.KeyId = key.keyId;
  find.TapeId = tapeId;
  find.Volume = volume;
  find.VolDate = key.date;
  find.VolTime = key.time;
  return find;
}

// Runs one scan of the data file. The "Found" count is drawn only when the
// screen can be seen with the searching window open (the limit message, an
// error report), not at every find. Records whose KeyId has no key record
// belong to no catalogued volume and are passed over.
void SearchProgram::ScanData(catalogue::ScanQuery& query, const std::string& keyRoutine,
                             const std::function<void(const catalogue::KeyIndex&)>& scan) {
  // The catalogue as of its last commit: a writer at work (rk_ac from a
  // timer) changes nothing this scan reads.
  catalogue::KeyIndex keys(catalogue::CommittedView::Open(), [&] { s_.SetRoutineName(keyRoutine); });
  // All cores unless the setting asks for fewer (a machine shared with other
  // work).
  query.threads = platform::SearchThreads(s_.machine.settings());
  try {
    scan(keys);
  } catch (...) {
    if (state_.FindCount > 0) FoundCount();
    throw;
  }
}

Step SearchProgram::FileNameSearch() {
  if (state_.FilePattern().empty()) return Step::PathSearch;
  static const std::string ScanName = "the File Name Search Routine.";
  static const std::string TrimName = "the File Name Search Data Trim Routine.";
  static const std::string BuildName = "the File Name Search Build Routines.";
  static const std::string ViewName = "the File Name Search Print to View File Routine.";
  static const std::string KeyName = "the File Name Search Get Key Info routine.";
  s_.SetRoutineName(ScanName);
  OpenSearchingWindow();
  const FilePatternRule& pattern = state_.Pattern;
  const bool exact = pattern.kind == 'N';
  catalogue::ScanQuery query;
  bool limit = false;
  if (exact) {
    query.exactName = pattern.text;
    std::string lines;
    ScanData(query, KeyName, [&](const catalogue::KeyIndex& keys) {
      catalogue::Scan(catalogue::DataFileName, keys, query, [&](const catalogue::ScanHit& hit) {
        ++state_.FindCount;
        if (state_.FindCount > state_.FindLimit) {
          limit = true;
          return false;
        }
        const catalogue::KeyRecord& key = *hit.key;
        s_.SetRoutineName(TrimName);
        const std::string volume = PadRight(key.volume, 4);
        const std::string tapeId = PadRight(key.tapeId, 8);
        s_.SetRoutineName(BuildName);
        FindEntry& find = BuildFind(hit.path, key, tapeId, volume);
        find.FindShow = FindShowText(hit.path, hit.name);
        s_.SetRoutineName(ViewName);
        lines.clear();
        lines.append("\r\nFind # ").append(FindNoText(state_.FindCount)).append("\r\n");
        lines.append("Tape ID    Vol#    Date       Time      Path \r\n");
        lines.append(78, '-').append("\r\n");
        AppendFindFileLines(lines, ViewLineHead(tapeId, volume, key.date, key.time), hit.path, hit.name);
        view_->Raw(lines);
        s_.SetRoutineName(ScanName);
        return true;
      });
    });
  } else {
    query.name = [&pattern](std::string_view name) { return pattern.Matches(name); };
    query.nameBegins = pattern.LiteralBeginning();
    query.nameEnds = pattern.LiteralEnd();
    ScanData(query, KeyName, [&](const catalogue::KeyIndex& keys) {
      // In one thread each find is laid out as it comes.
      NameFindLines lines;
      bool found = false;
      auto oneFind = [&](const catalogue::ScanHit& hit) {
        ++state_.FindCount;
        // The key file is read before the first find: the scan goes on in
        // its own routine.
        if (!found) s_.SetRoutineName(ScanName);
        found = true;
        ViewLinesOf(
            lines.MostBytes(hit), [&](std::string& out) { lines.Append(out, hit); }, lines.bytes, ViewName,
            ScanName);
        return true;
      };
      // With threads, each find's lines are made on the thread that scans
      // its piece; here the pieces are counted and written out in file order.
      auto onePiece = [&](NameFindLines& piece) {
        state_.FindCount += piece.finds;
        if (piece.finds > 0) s_.SetRoutineName(ScanName);
        ViewLines(piece.bytes, ViewName, ScanName);
        return true;
      };
      ScanForViewLines<NameFindLines>(keys, query, oneFind, onePiece);
    });
  }
  if (state_.FindCount > 0) FoundCount();
  if (limit) {
    LimitMessage();
    return Step::SearchExit;
  }
  s_.windows.CloseWindow();
  CloseScanFiles();
  if (state_.FindCount == 0) return Step::QueryStep;
  if (!exact) return Step::ResultsStep;
  return Step::DisplayFinds;
}

Step SearchProgram::PathSearch() {
  if (state_.SearchPath.empty()) return Step::QueryStep;
  static const std::string ScanName = "the Path Search Routines.";
  static const std::string KeyCheckName = "the Path Search New Key Check Routine.";
  static const std::string ViewName = "the Path Search Print to View File Routine.";
  static const std::string TrimName = "the Path Search Trim Routines.";
  static const std::string BuildName = "the Path Search Build Routines.";
  s_.SetRoutineName(ScanName);
  state_.Pattern.Set("");
  OpenSearchingWindow();
  const bool directoryOnly = state_.DirectoryOnly == "YES";
  catalogue::ScanQuery query = catalogue::ScanQuery::Directory(state_.SearchPath, !directoryOnly);
  bool limit = false;
  // The columns as the view file stands, and the find under way.
  PathColumns columns;
  FindEntry* find = nullptr;
  std::string lines;
  // Counts a new find of the volume `key` whose first file's path is `path`
  // and makes its table entry; false past the find limit.
  auto newFind = [&](const catalogue::KeyRecord& key, std::string_view path) {
    s_.SetRoutineName(KeyCheckName);
    ++state_.FindCount;
    if (state_.FindCount > state_.FindLimit) {
      limit = true;
      return false;
    }
    s_.SetRoutineName(TrimName);
    std::string tapeId = PadRight(key.tapeId, 8);
    std::string volume = PadRight(key.volume, 4);
    s_.SetRoutineName(BuildName);
    find = &BuildFind(path, key, tapeId, volume);
    find->FileCount = 1;
    return true;
  };
  // One file found, laid out here: a file of the find under way, or the
  // first of a new one. False past the find limit.
  auto oneFile = [&](std::string_view path, std::string_view name, const catalogue::KeyRecord& key) {
    if (&key == columns.key) {
      ++find->FileCount;
      // At most the blanks of a column, the entry and two line ends.
      ViewLinesOf(
          path.size() + name.size() + 44, [&](std::string& out) { columns.Continue(out, path, name); }, lines,
          ViewName, ScanName);
      return true;
    }
    if (!newFind(key, path)) return false;
    s_.SetRoutineName(ViewName);
    lines.clear();
    lines.replace(columns.Begin(lines, key), 4, find->FindNo);
    columns.Continue(lines, path, name);
    view_->Raw(lines);
    s_.SetRoutineName(ScanName);
    return true;
  };
  // A piece laid out on the scan's thread: its first volume's files as they
  // fit after the pieces before, then its finds, numbered here. False past
  // the find limit.
  auto onePiece = [&](PathFindLines& piece) {
    const PathFindLines::Lead& lead = piece.lead;
    if (lead.key && lead.key == columns.key) {
      find->FileCount += lead.files;
      if (columns.open) {
        ViewLines(lead.firstLong ? std::string(" \r\n") : std::string(columns.pad, ' '), ViewName, ScanName);
        ViewLines(lead.inSecond, ViewName, ScanName);
        columns = lead.afterSecond;
      } else {
        ViewLines(lead.inFirst, ViewName, ScanName);
        columns = lead.afterFirst;
      }
    } else if (lead.key) {
      if (!newFind(*lead.key, lead.path)) return false;
      find->FileCount = lead.files;
      lines.clear();
      lines.replace(columns.Begin(lines, *lead.key), 4, find->FindNo);
      ViewLines(lines, ViewName, ScanName);
      ViewLines(lead.inFirst, ViewName, ScanName);
      columns = lead.afterFirst;
    }
    // As after a find laid out alone, the scan goes on in its own routine
    // (the key file may have been read, a new find counted).
    if (lead.key) s_.SetRoutineName(ScanName);
    if (piece.finds.empty()) return true;
    std::string_view body = piece.body;
    for (std::size_t i = 0; i < piece.finds.size(); ++i) {
      PathFindLines::Find& found = piece.finds[i];
      if (!newFind(*found.key, found.path)) {
        body = body.substr(0, found.at);
        break;
      }
      find->FileCount = found.files;
      piece.body.replace(found.numberAt, 4, find->FindNo);
    }
    if (!body.empty()) {
      ViewLines(columns.Closing(), ViewName, ScanName);
      ViewLines(body, ViewName, ScanName);
    }
    // The search stops in the check of the find that passed the limit.
    if (limit) s_.SetRoutineName(KeyCheckName);
    columns = piece.columns;
    return !limit;
  };
  ScanData(query, "the Path Search Get Key Info Routine.", [&](const catalogue::KeyIndex& keys) {
    // In one thread each file is laid out as it comes (oneFile), with
    // threads by pieces (onePiece).
    auto oneHit = [&](const catalogue::ScanHit& hit) { return oneFile(hit.path, hit.name, *hit.key); };
    ScanForViewLines<PathFindLines>(keys, query, oneHit, onePiece);
  });
  if (state_.FindCount > 0) FoundCount();
  if (limit) {
    LimitMessage();
    return Step::SearchExit;
  }
  s_.windows.CloseWindow();
  CloseScanFiles();
  if (state_.FindCount == 0) return Step::QueryStep;
  return Step::DisplayPathFinds;
}

void SearchProgram::PrintListingLine(const std::string& line) {
  s_.console.print(line);
  // A line of the full 80 columns has already moved the cursor on.
  if (s_.machine.video.cursorColumn != 1) s_.console.newline();
}

Step SearchProgram::PagePause(int findNumber, const std::string& heading1, const std::string& heading2) {
  if (findNumber <= 1 || findNumber % 19 != 0) return Step::Done;
  s_.console.color(14, 1);
  s_.console.print(PausePrompt);
  for (;;) {
    std::string key = screen::UpperCase(s_.WaitKey());
    if (key == "S") {
      s_.console.locate(22, 1);
      s_.console.color(0, 7);
      s_.console.print(std::string(79, ' '));
      return Step::ViewPrintQuestion;
    }
    if (key == "A") {
      s_.console.color(1, 7);
      s_.console.clear();
      return Step::SearchRestart;
    }
    if (key == "C") {
      s_.console.color(1, 7);
      s_.console.clear();
      PrintListingLine(heading1);
      PrintListingLine(heading2);
      s_.q.QATTR(1, 1, 2, 80, 0x1F);
      return Step::Done;
    }
  }
}

Step SearchProgram::DisplayFinds() {
  s_.SetRoutineName("the File Name Search Display Routines.");
  const std::string heading1 = "Searching for " + state_.FilePattern();
  const std::string heading2 = "Find #  Tape ID   Vol #  Vol Date   Vol Time  Path";
  const std::string down = std::string(" ") + static_cast<char>(25) + " ";
  const std::string up = std::string(" ") + static_cast<char>(24) + " ";
  for (int i = 1; i <= state_.FindCount; ++i) {
    Step next = PagePause(i, heading1, heading2);
    if (next != Step::Done) return next;
    const FindEntry& find = table_[i];
    bool samePrevious = i > 1 && table_[i - 1].KeyId == find.KeyId;
    bool sameNext = i < state_.FindCount && table_[i + 1].KeyId == find.KeyId;
    std::string mark = samePrevious ? (sameNext ? " * " : up) : (sameNext ? down : "   ");
    PrintListingLine(find.FindNo + "    " + find.TapeId + "  " + find.Volume + mark + find.VolDate + " " +
                     find.VolTime + "  " + find.FindShow);
  }
  return Step::ResultsStep;
}

Step SearchProgram::DisplayPathFinds() {
  s_.SetRoutineName("the Path Search Display Routines.");
  const std::string heading1 =
      "Searching for Path " + state_.SearchPath +
      (state_.DirectoryOnly == "YES" ? " (No sub directories.)" : "...\\ (Including sub directories.)");
  const std::string heading2 = "Find #  Tape ID   Vol #  Vol Date   Vol Time  # Files";
  for (int i = 1; i <= state_.FindCount; ++i) {
    Step next = PagePause(i, heading1, heading2);
    if (next != Step::Done) return next;
    const FindEntry& find = table_[i];
    PrintListingLine(find.FindNo + "    " + find.TapeId + "  " + find.Volume + "   " + find.VolDate + " " +
                     find.VolTime + "  " + screen::NumberText(find.FileCount));
  }
  return Step::QueryStep;
}

}  // namespace rkmain::search
