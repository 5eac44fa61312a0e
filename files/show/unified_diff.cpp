/*
 * Pairs the lines of two texts by number and builds hunks from the pairs that differ. addOld() and
 * addNew() fill each side's buffer, pairLines() has gather() cut one line from each, and take()
 * sorts the pair: equal lines wait in same_, changed ones in removed_ and added_. flushChange()
 * moves those two into hunk_, and closeHunk() moves hunk_ into out_ once its line count is known.
 * finish() comes last, and once, since it moves the result out; writeFileDiff() then prints it.
 */
#include "files/show/unified_diff.h"

#include <utility>

#include "files/show/quoted_name.h"

namespace {

constexpr size_t kContext = 3;
constexpr uint64_t kHashStart = 14695981039346656037ULL;  // FNV-1a
constexpr uint64_t kHashStep = 1099511628211ULL;

// "N" for one line, else "N,COUNT", as diff -u writes a hunk's range.
std::string range(uint64_t start, uint64_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + ',' + std::to_string(count);
}

}  // namespace

bool writeFileDiff(FileDiff* diff, const TextSpool::Write& write) {
  if (diff->note.empty()) {
    return write(diff->head.data(), diff->head.size()) && diff->text.copyTo(write);
  }
  // The head is whole lines.
  std::string head = diff->note;
  for (size_t start = 0; start < diff->head.size();) {
    // Relies on the line feed that closes the head: without it find() would give npos, end would
    // wrap to 0 and the loop would start over.
    const size_t end = diff->head.find('\n', start) + 1;
    head += "# " + diff->head.substr(start, end - start);
    start = end;
  }
  return write(head.data(), head.size()) && diff->text.copyTo(write, "# ");
}

UnifiedDiff::UnifiedDiff(std::string_view name, std::string_view time, bool compressed,
                         bool inBundle)
    : compressed_(compressed), inBundle_(inBundle) {
  const std::string label = quotedName(name) + '\t' + std::string(time) + '\n';
  header_ = "--- " + label + "+++ " + label;
  old_.line.droppedHash = new_.line.droppedHash = kHashStart;
}

// The side that is ahead waits in its buffer, so memory grows with the distance between the two:
// feed them in step.
void UnifiedDiff::addOld(const char* bytes, size_t size) {
  old_.buffer.append(bytes, size);
  pairLines(false);
}

void UnifiedDiff::addNew(const char* bytes, size_t size) {
  new_.buffer.append(bytes, size);
  pairLines(false);
}

FileDiff UnifiedDiff::finish() {
  pairLines(true);
  if (inHunk_) closeHunk(kContext);
  FileDiff diff;
  diff.error = error_ ? error_ : out_.error();
  if (outHead_.empty()) return diff;
  const std::string cut = "its diff is longer than " + std::to_string(kDiffBound >> 20) +
                          " MiB: the changes from line " + std::to_string(diffCutAt_) +
                          " on are not shown";
  // Only the first reason that holds is named. loneCarriageReturn_ is set by a line anywhere in
  // either text, lineCut_ only by a line that a hunk shows.
  const char* reason = diffCutAt_ != 0        ? cut.c_str()
                       : inBundle_            ? "it is a member of a bundle"
                       : compressed_          ? "it is compressed"
                       : loneCarriageReturn_ ? "its lines end in a carriage return alone"
                       : lineCut_            ? "lines longer than 65536 bytes are shown cut"
                                             : nullptr;
  if (reason != nullptr) {
    // In "--- w.wrl\tT" the tab is at offset 9, so 5 characters from offset 4 give the name as
    // quoted.
    std::string name = header_.substr(4, header_.find('\t') - 4);
    diff.note = "# Not for patch: " + name + ": " + reason +
                "; convert it with vrml-finalize --in-place\n";
  }
  diff.head = std::move(outHead_);
  diff.text = std::move(out_);
  return diff;
}

void UnifiedDiff::takeInto(Line* line, const char* bytes, size_t size) {
  if (size == 0) return;
  // The split falls at byte 65536 however the pieces arrive, so equal lines agree in both kept and
  // droppedHash. A line of 66537 bytes keeps 65536 and hashes 1001.
  const size_t room = line->kept.size() < kLineBound ? kLineBound - line->kept.size() : 0;
  const size_t kept = size < room ? size : room;
  line->kept.append(bytes, kept);
  for (size_t i = kept; i < size; ++i) {
    line->droppedHash = (line->droppedHash ^ static_cast<unsigned char>(bytes[i])) * kHashStep;
  }
  line->length += size;
  line->lastByte = bytes[size - 1];
}

bool UnifiedDiff::gather(Side* side, bool atEnd) {
  Line& line = side->line;
  if (line.whole) return true;
  const char* data = side->buffer.data() + side->start;
  const size_t size = side->buffer.size() - side->start;
  size_t end = 0;
  while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
  if (end < size && data[end] == '\r' && end + 1 == size && !atEnd) {
    // Whether this carriage return ends the line waits for the next byte.
    takeInto(&line, data, end);
    side->start += end;
  } else if (end < size) {
    if (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') ++end;
    // After a carriage return and line feed, end is already on the line feed, so this matches only
    // a carriage return with some other byte behind it. One that ends the text does not count.
    if (data[end] == '\r' && end + 1 < size) loneCarriageReturn_ = true;
    takeInto(&line, data, end + 1);
    side->start += end + 1;
    line.whole = true;
    line.lastOfText = atEnd && side->start == side->buffer.size();
  } else {
    takeInto(&line, data, size);
    side->start += size;
    // A text that finished with a line end has length 0 here and gets no extra empty line.
    line.whole = line.lastOfText = atEnd && line.length > 0;
  }
  // Read bytes go once they are half the buffer: each byte moves a bounded
  // number of times.
  if (side->start > 4096 && side->start * 2 > side->buffer.size()) {
    side->buffer.erase(0, side->start);
    side->start = 0;
  }
  return line.whole;
}

void UnifiedDiff::pairLines(bool atEnd) {
  for (;;) {
    const bool oldWhole = gather(&old_, atEnd);
    const bool newWhole = gather(&new_, atEnd);
    // At the end, a side without a further line pairs with an empty one;
    // the conversion never leaves one side a line short.
    if (!(oldWhole && newWhole) && !(atEnd && (oldWhole || newWhole))) break;
    Line oldLine = std::move(old_.line), newLine = std::move(new_.line);
    old_.line = Line();
    new_.line = Line();
    old_.line.droppedHash = new_.line.droppedHash = kHashStart;
    take(std::move(oldLine), std::move(newLine));
  }
}

void UnifiedDiff::appendLine(TextSpool* out, char mark, const Line& line) {
  out->append(std::string_view(&mark, 1));
  out->append(line.kept);
  if (line.length > line.kept.size()) {
    lineCut_ = true;
    out->append("\n\\ Line cut: " + std::to_string(line.length - line.kept.size()) +
                " more bytes of it not shown\n");
    return;
  }
  if (line.lastByte == '\n') return;
  out->append(line.lastOfText ? "\n\\ No newline at end of file\n" : "\n");
}

void UnifiedDiff::move(TextSpool* from, TextSpool* to) {
  const bool moved = from->copyTo([to](const char* bytes, size_t size) {
    to->append(std::string_view(bytes, size));
    return true;
  });
  // The callback accepts everything, so false means `from` failed. A failure of `to` stays in its
  // own error_ and is seen when that spool is emptied in turn or, for out_, in finish().
  if (!moved && !error_) error_ = from->error();
}

void UnifiedDiff::take(Line&& oldLine, Line&& newLine) {
  ++lineNumber_;
  if (diffCutAt_ != 0) return;
  if (oldLine.length == newLine.length && oldLine.kept == newLine.kept &&
      oldLine.droppedHash == newLine.droppedHash) {
    // The change has to be in hunk_ before the equal lines that follow it, since those are
    // appended to hunk_ directly.
    flushChange();
    // Seven equal lines s1 to s7 after a change close the hunk with s1 to s3; s4 is dropped, and
    // s5 to s7 wait as context for the next one.
    same_.push_back(std::move(oldLine));
    // Changes closer than twice the context share one hunk.
    if (inHunk_ && same_.size() > 2 * kContext) closeHunk(kContext);
    while (!inHunk_ && same_.size() > kContext) same_.pop_front();
    return;
  }
  if (out_.size() + hunk_.size() + removed_.size() + added_.size() >= kDiffBound) {
    cutDiff();
    return;
  }
  if (!inHunk_) {
    inHunk_ = true;
    hunkStart_ = lineNumber_ - same_.size();
    hunkLines_ = 0;
  }
  for (const Line& line : same_) appendLine(&hunk_, ' ', line);
  hunkLines_ += same_.size() + 1;
  same_.clear();
  appendLine(&removed_, '-', oldLine);
  appendLine(&added_, '+', newLine);
  // A long change is shown in parts, each its old lines and then its new
  // ones, which patch reads the same: the parts wait in memory.
  if (removed_.size() >= TextSpool::kMemoryBound / 2 || added_.size() >= TextSpool::kMemoryBound / 2) {
    flushChange();
  }
}

void UnifiedDiff::cutDiff() {
  diffCutAt_ = lineNumber_;
  // The hunk closes before the note goes in: closing the first hunk replaces out_ and would lose
  // the note.
  if (inHunk_) closeHunk(kContext);
  same_.clear();
  out_.append("\\ Diff cut: the changes from line " + std::to_string(diffCutAt_) +
              " on are not shown\n");
}

void UnifiedDiff::flushChange() {
  move(&removed_, &hunk_);
  move(&added_, &hunk_);
}

void UnifiedDiff::closeHunk(size_t trailing) {
  flushChange();
  for (; trailing > 0 && !same_.empty(); --trailing) {
    appendLine(&hunk_, ' ', same_.front());
    same_.pop_front();
    ++hunkLines_;
  }
  const std::string lines = range(hunkStart_, hunkLines_);
  const std::string hunkHead = "@@ -" + lines + " +" + lines + " @@\n";
  if (outHead_.empty()) {
    // The first hunk, which may be the whole file, is not copied.
    outHead_ = header_ + hunkHead;
    out_ = std::move(hunk_);
    // A moved-from spool keeps its old size_, which take() would count towards kDiffBound a second
    // time.
    hunk_ = TextSpool();
  } else {
    out_.append(hunkHead);
    move(&hunk_, &out_);
  }
  inHunk_ = false;
}
