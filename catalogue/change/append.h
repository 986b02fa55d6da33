// Adding one volume to the catalogue.
//
// The catalogue program drives a VolumeAppender while it reads the volume's
// listing: constructing it hands out the next KeyId and builds key.tmp (the
// key header with the new counter, every key record, the new key record);
// Add appends one data record to spooldb.dat; Commit makes the data durable
// and then lets key.tmp replace spooldb.key. A volume that stops part way
// (Abort, or destruction without Commit, as when an exception passes) leaves
// the catalogue exactly as it was before it: spooldb.dat is cut back to its
// former size and key.tmp is removed. A last line without a line end (as
// another program may leave one) is ended before the first record, so that
// no record runs into it. When a proof of the file's lines was kept
// (line_proof.h) and still holds, Commit keeps it for the file it leaves;
// so does a replacement, whose copies write every line anew. The name index
// is kept up to date in the same change (index_upkeep.h).
//
// A volume that replaces earlier ones (given by their KeyIds) is built
// whole in the work files instead: key.tmp without the replaced key records,
// dat.tmp a copy of spooldb.dat without their data records, to which the new
// records are added. Commit replaces both live files in one commit, and they
// become the backups; until then the earlier entries stay in the catalogue,
// and a volume that stops part way leaves it as it was.
//
// AddRealName gives a file of the volume its real path (real_names.h): the
// record goes to spooldb.lfn (made when it is first needed), or for a
// replacement to lfn.tmp, rebuilt without the replaced volumes' records; it
// is durable before the key file's commit and undone with the volume. A
// volume without real names leaves spooldb.lfn as it is; a replacement
// rebuilds it when it exists, so the replaced volumes' names go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/store/append_mark.h"
#include "catalogue/store/commit.h"
#include "catalogue/change/data_copy.h"
#include "catalogue/change/index_upkeep.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/list_form.h"
#include "catalogue/format/listing_reader.h"
#include "catalogue/format/records.h"

namespace catalogue {

class VolumeAppender {
 public:
  // Checks the texts (QuoteInField before any file is touched), reads the key
  // header, works out the new KeyId and writes key.tmp. spooldb.key is not
  // changed; from spooldb.dat only records left by a volume that was never
  // committed are cut off (records with the new KeyId at its end).
  VolumeAppender(std::string_view tapeId, std::string_view volumeText, std::string_view date,
                 std::string_view time, KeyIdSet replaced = {});
  ~VolumeAppender();
  VolumeAppender(const VolumeAppender&) = delete;
  VolumeAppender& operator=(const VolumeAppender&) = delete;

  const std::string& keyId() const { return keyId_; }
  const KeyCounter& counter() const { return counter_; }

  // Appends the data record of one file. The path field is the SamePathMark
  // when `path` equals the path of the record just before it in this volume.
  // QuoteInField for a name or path that cannot be stored; nothing of that
  // record is written.
  void Add(std::string_view name, std::string_view path);
  std::uint64_t records() const { return records_; }
  // Appends the real-name record of one file: its short path and name as
  // the listing gives them, and its real path, escaped. QuoteInField for a
  // text that cannot be stored.
  void AddRealName(std::string_view shortPath, std::string_view realPath);
  // The same for a line of the listing's real-name section, whose texts the
  // listing reader has already found fit to store.
  void AddRealName(const RealNameLine& line);

  void Commit(const CommitHook& hook = {});
  // Puts the catalogue back as it was before this volume.
  void Abort();

 private:
  void Undo();
  void OpenRealNames();

  std::string keyId_;
  KeyCounter counter_{};
  std::optional<ListWriter> data_;
  // For an append in place: where the committed files end (append_mark.h).
  std::optional<AppendMark> mark_;
  std::string previousPath_;
  bool havePrevious_ = false;
  std::uint64_t records_ = 0;
  bool finished_ = false;
  bool replacing_ = false;
  KeyIdSet keptKeyIds_;  // the KeyIds of the key records kept in key.tmp
  std::optional<ListWriter> names_;
  // The proofs of both files' lines, carried over to the files written.
  CarryProof dataProof_, namesProof_;
  // The name index, kept up to date with the records added.
  IndexUpkeep index_;
};

// Adds the volume whose listing stands after its good volume line: the date
// and time of its "Created" line, then one data record per file line up to
// the end line, and the real names of the section after it, committed with
// the new key record. Whatever stops it part way
// (a broken listing body, a text list form cannot hold, a full disk) undoes
// the volume before the error goes on, so the catalogue is as it was.
// With `replaced`, the volumes of those KeyIds go out in the same commit.
void AppendListedVolume(ListingReader& listing, const std::string& tapeId, const std::string& volumeText,
                        KeyIdSet replaced = {});

}  // namespace catalogue
