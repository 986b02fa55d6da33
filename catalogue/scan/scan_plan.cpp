#include "catalogue/scan/scan_plan.h"

#include <algorithm>
#include <thread>

#include "catalogue/store/name_index.h"

namespace catalogue::scan {

namespace {

constexpr std::size_t DefaultPieceBytes = 4 << 20;
constexpr std::size_t CallerPieceBytes = 1 << 20;
// Beyond this many threads the disk, not the parsing, sets the pace.
constexpr unsigned MaxThreads = 8;
// Past this many names, looking each one up in every segment of the name
// index costs more than it saves.
constexpr std::size_t MaxIndexNames = 64;

// The names the index is asked for, or the beginning they share.
void PlanIndex(const ScanQuery& query, ScanPlan& plan) {
  if (!query.exactName.empty()) {
    plan.indexNames.push_back(FoldName(query.exactName));
  } else if (!query.nameAmong.empty() && query.nameAmong.size() <= MaxIndexNames) {
    for (const std::string& name : query.nameAmong) plan.indexNames.push_back(FoldName(name));
    std::sort(plan.indexNames.begin(), plan.indexNames.end());
    plan.indexNames.erase(std::unique(plan.indexNames.begin(), plan.indexNames.end()), plan.indexNames.end());
  } else if (!query.nameBegins.empty()) {
    plan.indexBegins = FoldName(query.nameBegins);
  }
}

}  // namespace

ScanPlan ScanPlan::Of(const ScanQuery& query) {
  ScanPlan plan;
  plan.classify = CanClassifyLines();
  plan.pathQuery = query.pathRule != ScanQuery::PathRule::Any;
  plan.threads = query.threads > 0
                     ? query.threads
                     : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads));
  plan.pieceBytes = query.pieceBytes ? query.pieceBytes : DefaultPieceBytes;

  // The one hint that wins: the whole name, the name's first characters,
  // its last characters, or the text the whole line holds.
  const std::string* hint = nullptr;
  if (!query.exactName.empty()) {
    hint = &query.exactName;
    plan.literalIs = LiteralIs::Whole;
    plan.hints.nameEnds = query.exactName;
  } else if (query.nameAmong.size() == 1 && query.nameBegins.empty()) {
    hint = &query.nameAmong[0];
    plan.literalIs = LiteralIs::Whole;
    if (!query.hintsIgnoreCase) plan.hints.nameEnds = query.nameAmong[0];
  } else if (!query.nameBegins.empty()) {
    hint = &query.nameBegins;
    plan.literalIs = LiteralIs::Start;
    if (!query.hintsIgnoreCase) plan.hints.nameBegins = query.nameBegins;
  } else if (!query.nameEnds.empty()) {
    hint = &query.nameEnds;
    plan.literalIs = LiteralIs::End;
    if (!query.hintsIgnoreCase) plan.hints.nameEnds = query.nameEnds;
  } else if (!query.lineHolds.empty()) {
    hint = &query.lineHolds;
  }
  // The list-form rules take a field's text from the line unchanged, so the
  // line holds the hint whatever the line's form; no field holds a line feed.
  if (plan.classify && hint && hint->find('\n') == std::string::npos) plan.literal = *hint;
  // Without a text of the name, a query of a directory looks for its path:
  // every record under it follows a line that holds the path whole (Equals)
  // or at the start of its path field (Below).
  if (plan.classify && plan.literal.empty() && plan.pathQuery && !query.path.empty() &&
      query.path.find('\n') == std::string::npos) {
    plan.literal = query.path;
    plan.literalIs = query.pathRule == ScanQuery::PathRule::Equals ? LiteralIs::Whole : LiteralIs::Start;
    plan.pathLiteral = true;
  }
  plan.literalIgnoresCase = plan.pathLiteral ? query.pathIgnoresCase : query.hintsIgnoreCase;
  PlanIndex(query, plan);
  return plan;
}

ScanPlan ScanPlan::ForPieces(const ScanQuery& query) {
  ScanPlan plan = Of(query);
  if (!query.pieceBytes) plan.pieceBytes = CallerPieceBytes;
  return plan;
}

}  // namespace catalogue::scan
