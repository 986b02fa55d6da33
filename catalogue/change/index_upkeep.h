// Keeping the name index (name_index.h) up to date with the data file.
//
// Every change of the data file keeps the index inside it, under the
// writer lock:
//   - an append in place gathers the name and the line start of each
//     record it writes (no line is read again), builds their segments as it
//     goes, a few megabytes of lines at a time, and appends their bodies to
//     the bodies file, which it syncs before the key file's commit; right
//     after that commit, a new manifest (the same data file, covered up to
//     its new end) is renamed in. A stop before then leaves the manifest
//     before it, which covers less: the rest is read by the search.
//   - a deletion or a replacement moves the index through the copy's offset
//     map (data_copy.h): a segment whose lines the copy kept as one piece
//     moves whole (same body, new place); one the copy cut into is
//     rewritten with the entries of the lines it kept; one it left out
//     goes. A replacement adds the segments of its new records as an append
//     does. The manifest of the new data file (the work file's inode, which
//     its rename keeps) is written to the manifest's work file before the
//     commit point, and its rename is one of the change's renames: the index
//     changes with the data in one commit.
//   - after every change (BringUpToDate): what the index does not cover (a
//     gap, the tail after it, all of it when there is no index to be
//     trusted) is indexed, on the threads the deletion copy uses; many
//     small neighbouring segments are merged; the bodies file is written
//     anew without its dead bodies when they outweigh the live ones.
//   - a new data file gets an index of its own at once (IndexNewDataFile).
// The index is a help only: whatever goes wrong with it (an error, a damaged
// or foreign index) never stops or fails the change, nothing is reported,
// and the change goes on without it: the index left then is either the one
// before (which covers less) or one that no longer holds, which the next
// writer rebuilds. Recovery removes the index's work files of a change
// that never reached its commit point, and never fails because of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/change/data_copy.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/name_index.h"

namespace catalogue {

// Whether the writers keep the name index (they do unless told otherwise):
// a benchmark turns it off to time a change without it.
void KeepNameIndex(bool keep);
bool NameIndexKept();

// The bodies file is made anew once its dead bodies (those no segment uses
// any more) would come to more than this share of the live ones, so that the
// index never takes much more room beside the data file than it needs.
inline constexpr std::uint64_t DeadBodiesShareOfLive = 6;  // one sixth

// The upkeep of the index within one change of the data file at
// `dataPath`. Nothing here raises: an error ends the upkeep of this change,
// and BringUpToDate after the commit starts afresh from what is there.
class IndexUpkeep {
 public:
  explicit IndexUpkeep(std::string dataPath = DataFileName);
  ~IndexUpkeep();
  IndexUpkeep(const IndexUpkeep&) = delete;
  IndexUpkeep& operator=(const IndexUpkeep&) = delete;

  // An append in place: the data file's committed bytes are `committed`
  // long, and the lines to come start at `start` (after a line end the
  // append added, if any). Nothing is gathered when the index does not hold
  // for the data file as it is.
  void BeginAppend(std::uint64_t committed, std::uint64_t start);

  // Before a copy of the data file: the index of the data file as it is,
  // when it holds, is the one the copy moves.
  void BeforeCopy();
  // Whether there is an index for the copy to move (its offset map is
  // wanted).
  bool Moves() const { return next_ && !failed_; }
  // After the copy, whose offset map is `map`, into `out` (still open, the
  // lines of a replacement to follow) or into the file at `workPath`
  // (closed): the segments move or are rewritten, and the lines to come
  // start where the copy ended.
  void Copied(const OffsetMap& map, const ListWriter& out);
  void Copied(const OffsetMap& map, const std::string& workPath);

  // One record line written after the others, `bytes` long with its line
  // end, of the file name `name`.
  void Line(std::string_view name, std::uint64_t bytes) {
    if (!gathering_) return;
    names_.append(name);
    lines_.push_back({static_cast<std::uint32_t>(name.size()), end_});
    end_ += bytes;
    if (end_ - pieceFrom_ >= PieceBytes) BuildPiece();
  }

  // Before the commit, once the data file at `writtenPath` holds every
  // line written (not yet durable): the segments of the lines gathered, their
  // bodies made durable, and the manifest of that file written to the
  // manifest's work file and synced. For a copy, the work file is then
  // ready to be renamed with the change's other files (CommitWithBackup);
  // for an append in place, it is renamed in by Committed. `meanwhile`
  // (the syncs of the data files, for an append in place its commit too)
  // runs beside it, on a thread of its own when there is much to build, so
  // that the segments are built while the disk is waited for; what it
  // raises goes on once both are done.
  void Prepare(const std::string& writtenPath, const std::function<void()>& meanwhile = {});
  // Whether the manifest's work file stands ready.
  bool Ready() const { return ready_; }
  // After the commit: for an append in place, the manifest renamed in;
  // then BringUpToDate.
  void Committed();
  // A change undone: the manifest's work file it wrote goes.
  void Abandon() noexcept;

 private:
  // Lines of this many bytes are built into segments at a time, so that
  // an append's memory stays flat whatever the size of its volume (two
  // pieces' names at most: one gathered while the one before is built).
  static constexpr std::uint64_t PieceBytes = std::uint64_t{4} << 20;
  struct GatheredLine {
    std::uint32_t nameBytes;
    std::uint64_t lineStart;
  };
  // A piece of the lines gathered, [from, to), built into segments on a
  // thread of its own while the change writes on; its segments are
  // appended to the bodies file in the change's own thread (TakePiece), so
  // that the index's writes keep their order among the change's.
  struct PieceBuild {
    std::string names;
    std::vector<GatheredLine> lines;
    std::uint64_t from = 0, to = 0;
    std::vector<name_index::BuiltSegment> segments;
    bool failed = false;
    std::thread thread;
  };

  void CopiedTo(const OffsetMap& map, std::uint64_t copied);
  // The lines gathered since the last piece made a piece, built beside
  // (or, not `beside`, here), once the piece before it is taken.
  void BuildPiece(bool beside = true);
  // Waits for the piece being built and appends its segments.
  void TakePiece();
  void FinishLines();
  // The identity of the data file at `writtenPath`, which holds every line
  // written, for the manifest.
  void Identify(const std::string& writtenPath);
  void WriteWork();
  // Lets go of what the change holds; Fail also ends its upkeep.
  void Release() noexcept;
  void Fail() noexcept;
  void OpenBodies();

  std::string dataPath_;
  bool appending_ = false;  // an append in place: the manifest goes after the commit
  bool gathering_ = false;
  bool failed_ = false;
  bool wroteWork_ = false, ready_ = false;
  // The manifest the change makes, and the bodies file it appends to.
  std::unique_ptr<name_index::Manifest> next_;
  std::unique_ptr<name_index::BodiesAppender> bodies_;
  // The lines gathered since the last piece was built.
  std::string names_;
  std::vector<GatheredLine> lines_;
  std::uint64_t pieceFrom_ = 0, end_ = 0;
  PieceBuild building_;
};

// After a change, under the writer lock: indexes what the index of the data
// file at `dataPath` does not cover (rebuilding it whole when there is none
// to trust), merges small segments and drops dead bodies (see above).
// Nothing is raised; what cannot be done is left for the next writer.
void BringUpToDate(const std::string& dataPath = DataFileName) noexcept;

// A data file just made by the writer at `dataPath` (its header alone):
// an index of its own, covering it. Nothing is raised.
void IndexNewDataFile(const std::string& dataPath = DataFileName) noexcept;

}  // namespace catalogue
