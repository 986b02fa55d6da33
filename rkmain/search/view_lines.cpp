#include "rkmain/search/view_lines.h"

#include "rkmain/search/find_rules.h"

namespace rkmain::search {

bool NameFindLines::Hit(const catalogue::ScanHit& hit) {
  ++finds;
  if (hit.key != headKey_) {
    const catalogue::KeyRecord& key = *hit.key;
    head_ = ViewLineHead(PadRight(key.tapeId, 8), PadRight(key.volume, 4), key.date, key.time);
    headKey_ = hit.key;
  }
  AppendFindFileLines(bytes, head_, hit.path, hit.name);
  return true;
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

std::size_t PathColumns::Begin(std::string& out, const catalogue::KeyRecord& found, std::string_view path,
                               std::string_view name) {
  out.append(Closing()).append(" \r\nFind # ");
  const std::size_t numberAt = out.size();
  out.append("    \r\n");
  out.append("Tape ID: ").append(PadRight(found.tapeId, 8)).append("  Vol#: ").append(PadRight(found.volume, 4));
  out.append("  Date: ").append(found.date).append("  Time: ").append(found.time).append("\r\n");
  out.append("------------------------------- Path & File Name -----------------------------\r\n");
  FirstColumn(out, path, name);
  key = &found;
  return numberAt;
}

PathFindLines::Span PathFindLines::Keep(std::string_view text) {
  const Span span{static_cast<std::uint32_t>(leadTexts_.size()), static_cast<std::uint32_t>(text.size())};
  leadTexts_.append(text);
  return span;
}

bool PathFindLines::Hit(const catalogue::ScanHit& hit) {
  if (finds.empty() && (!leadKey_ || hit.key == leadKey_)) {
    leadKey_ = hit.key;
    // Files come in runs of one directory: its path is kept once.
    const Span path =
        !lead_.empty() && Text(lead_.back().path) == hit.path ? lead_.back().path : Keep(hit.path);
    lead_.push_back({path, Keep(hit.name)});
    return true;
  }
  if (hit.key != columns.key) {
    Find& find = finds.emplace_back();
    find.at = body.size();
    find.key = hit.key;
    find.path.assign(hit.path);
    find.files = 1;
    find.numberAt = columns.Begin(body, *hit.key, hit.path, hit.name);
    return true;
  }
  ++finds.back().files;
  columns.Continue(body, hit.path, hit.name);
  return true;
}

}  // namespace rkmain::search
