/*
 * Turns two texts fed in pieces into a unified diff, holding each side in a buffer until both have
 * a whole line to compare. Equal lines wait as possible context, while unequal ones open or extend
 * a hunk, which joins the output once it closes. The two add calls may interleave freely, but
 * finish must come last, since it takes the lines that have no line feed.
 */
#include "files/unified_diff.h"

namespace {

constexpr size_t kContext = 3;

// "N" for one line, else "N,COUNT", as diff -u writes a hunk's range.
std::string range(uint64_t start, uint64_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + ',' + std::to_string(count);
}

}  // namespace

UnifiedDiff::UnifiedDiff(std::string_view path) : path_(path) {}

void UnifiedDiff::addOld(const char* bytes, size_t size) {
  oldText_.append(bytes, size);
  pairLines(false);
}

void UnifiedDiff::addNew(const char* bytes, size_t size) {
  newText_.append(bytes, size);
  pairLines(false);
}

std::string UnifiedDiff::finish() {
  pairLines(true);
  // At most six unchanged lines can be waiting here; the first three end the hunk and the others
  // are dropped.
  if (inHunk_) closeHunk(kContext);
  if (out_.empty()) return out_;
  return "--- " + path_ + "\n+++ " + path_ + "\n" + out_;
}

void UnifiedDiff::pairLines(bool atEnd) {
  size_t oldStart = 0, newStart = 0;
  for (;;) {
    size_t oldEnd = oldText_.find('\n', oldStart);
    size_t newEnd = newText_.find('\n', newStart);
    if (oldEnd == std::string::npos || newEnd == std::string::npos) {
      // At the end, the last line of each side, which has no line feed.
      if (!atEnd || (oldStart == oldText_.size() && newStart == newText_.size())) break;
      // For an empty buffer this wraps round, and the + 1 below brings the length back to zero.
      oldEnd = oldText_.size() - 1;
      newEnd = newText_.size() - 1;
    }
    take(std::string_view(oldText_).substr(oldStart, oldEnd + 1 - oldStart),
         std::string_view(newText_).substr(newStart, newEnd + 1 - newStart));
    oldStart = oldEnd + 1;
    newStart = newEnd + 1;
  }
  // A line still unpaired stays for the next call.
  oldText_.erase(0, oldStart);
  newText_.erase(0, newStart);
}

void UnifiedDiff::appendLine(std::string* out, char mark, std::string_view line) {
  out->push_back(mark);
  out->append(line);
  if (line.empty() || line.back() != '\n') out->append("\n\\ No newline at end of file\n");
}

void UnifiedDiff::take(std::string_view oldLine, std::string_view newLine) {
  ++lineNumber_;
  if (oldLine == newLine) {
    flushChange();
    same_.emplace_back(oldLine);
    // Changes closer than twice the context share one hunk.
    if (inHunk_ && same_.size() > 2 * kContext) closeHunk(kContext);
    while (!inHunk_ && same_.size() > kContext) same_.pop_front();
    return;
  }
  if (!inHunk_) {
    inHunk_ = true;
    hunkStart_ = lineNumber_ - same_.size();
    hunkLines_ = 0;
  }
  for (const std::string& line : same_) appendLine(&hunk_, ' ', line);
  // A changed pair counts once, as it is one line on each side.
  hunkLines_ += same_.size() + 1;
  same_.clear();
  appendLine(&removed_, '-', oldLine);
  appendLine(&added_, '+', newLine);
}

void UnifiedDiff::flushChange() {
  hunk_ += removed_;
  hunk_ += added_;
  removed_.clear();
  added_.clear();
}

void UnifiedDiff::closeHunk(size_t trailing) {
  flushChange();
  for (; trailing > 0 && !same_.empty(); --trailing) {
    appendLine(&hunk_, ' ', same_.front());
    same_.pop_front();
    ++hunkLines_;
  }
  // Lines pair one to one, so both sides have the same range.
  const std::string lines = range(hunkStart_, hunkLines_);
  out_ += "@@ -" + lines + " +" + lines + " @@\n";
  out_ += hunk_;
  hunk_.clear();
  inHunk_ = false;
}
