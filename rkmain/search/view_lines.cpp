/*
 * Builds the text that a search adds to its view file, one scanned piece at a time. A file name
 * search gets an independent entry per file, while a path search groups files into finds by volume
 * and sets them in two columns. Hits must arrive in file order, because each layout depends on the
 * column state the last one left.
 */
#include "rkmain/search/view_lines.h"

#include "rkmain/search/find_rules.h"

namespace rkmain::search {

bool NameFindLines::Hit(const catalogue::ScanHit& hit) {
  ++finds;
  Append(bytes, hit);
  return true;
}

std::size_t NameFindLines::MostBytes(const catalogue::ScanHit& hit) {
  // The head, the path and the name, on up to three lines of 40 blanks
  // before and a line end after.
  return HeadOf(*hit.key).size() + hit.path.size() + hit.name.size() + 3 * 42;
}

void NameFindLines::Append(std::string& out, const catalogue::ScanHit& hit) {
  AppendFindFileLines(out, HeadOf(*hit.key), hit.path, hit.name);
}

const std::string& NameFindLines::HeadOf(const catalogue::KeyRecord& key) {
  // Compares the record's address, not its contents, so key records must stay in place and
  // unchanged while this object is in use.
  if (&key != headKey_) {
    head_ = ViewLineHead(PadRight(key.tapeId, 8), PadRight(key.volume, 4), key.date, key.time);
    headKey_ = &key;
  }
  return head_;
}

// The first-column entry: alone on its line when longer than 38, else left
// open for a second one.
void PathColumns::FirstColumn(std::string& out, std::string_view path, std::string_view name) {
  const std::size_t length = path.size() + name.size();
  out.append(path).append(name);
  if (length > 38) {
    out.append("\r\n");
    open = false;
  } else {
    open = true;
    // A path and name of 30 characters leave 10 blanks, so the second entry starts at column 41;
    // at 38, two blanks remain.
    pad = 40 - length;
  }
}

void PathColumns::Continue(std::string& out, std::string_view path, std::string_view name) {
  if (!open) {
    FirstColumn(out, path, name);
    return;
  }
  open = false;
  if (path.size() + name.size() > 38)
    out.append(" \r\n");
  else
    out.append(pad, ' ');
  out.append(path).append(name).append("\r\n");
}

std::size_t PathColumns::Begin(std::string& out, const catalogue::KeyRecord& found) {
  // Closing() must be read before `open` is cleared below, or the heading would run on from a
  // half-filled row.
  out.append(Closing()).append(" \r\nFind # ");
  const std::size_t numberAt = out.size();
  out.append("    \r\n");
  out.append("Tape ID: ").append(PadRight(found.tapeId, 8));
  out.append("  Vol#: ").append(PadRight(found.volume, 4));
  out.append("  Date: ").append(found.date).append("  Time: ").append(found.time).append("\r\n");
  out.append("------------------------------- Path & File Name -----------------------------\r\n");
  open = false;
  key = &found;
  return numberAt;
}

bool PathFindLines::Hit(const catalogue::ScanHit& hit) {
  if (finds.empty() && (!lead.key || hit.key == lead.key)) {
    if (!lead.key) {
      lead.key = hit.key;
      lead.path.assign(hit.path);
      lead.firstLong = hit.path.size() + hit.name.size() > 38;
      lead.afterFirst.key = lead.afterSecond.key = hit.key;
      // With three short files, inFirst ends with the third waiting for a partner, while inSecond
      // ends the first one's line and pairs the other two.
      lead.inSecond.append(hit.path).append(hit.name).append("\r\n");
      lead.afterFirst.Continue(lead.inFirst, hit.path, hit.name);
    } else {
      lead.afterFirst.Continue(lead.inFirst, hit.path, hit.name);
      lead.afterSecond.Continue(lead.inSecond, hit.path, hit.name);
    }
    ++lead.files;
    return true;
  }
  // columns.key starts null, so the first hit past the lead begins a find even if nothing preceded
  // it in the body.
  if (hit.key != columns.key) {
    Find& find = finds.emplace_back();
    find.at = body.size();
    find.key = hit.key;
    find.path.assign(hit.path);
    find.files = 1;
    find.numberAt = columns.Begin(body, *hit.key);
  } else {
    ++finds.back().files;
  }
  columns.Continue(body, hit.path, hit.name);
  return true;
}

}  // namespace rkmain::search
