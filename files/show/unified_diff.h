// A unified diff, three lines of context, between a text and its
// conversion. The conversion never adds or removes a line end, so line N
// of one side pairs with line N of the other and no search for a common
// subsequence is needed: both sides are read once, in step, each line is
// compared once it is whole on both sides, and each hunk is written out as
// it closes. Time is linear in the texts and memory bounded whatever their
// size: a line is kept up to kLineBound bytes, and hunks and the whole diff
// go to TextSpools, the whole diff shown only up to kDiffBound bytes.
//
// A line ends, as the converter sees it, at a line feed, at a carriage
// return and line feed, or at a carriage return alone. patch sees only
// line feeds; a diff that patch would read other than it was made (lines
// that end in a carriage return alone, a line cut), or one that is not of
// the file's own bytes (a compressed file), is marked not for patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "files/show/text_spool.h"

// One file's diff, as the Finish step of a run writes it out.
struct FileDiff {
  std::string head;  // the `---` and `+++` lines and the first hunk's `@@` line
  TextSpool text;    // the rest; head and text are empty when the texts are the same
  std::string note;  // empty, or the line that says why patch must not see it
  std::error_code error;  // set: a scratch file failed, for this reason; the diff is not whole
};

// Writes `diff` with `write`, and empties it: as it is, or, when it has a
// note, the note and then each of its lines after "# ", so that patch takes
// none of it for a diff. False when `write` refused or the diff's scratch
// file failed.
bool writeFileDiff(FileDiff* diff, const TextSpool::Write& write);

class UnifiedDiff {
 public:
  // The bytes of a line shown; the rest is counted, compared, and left out.
  static constexpr size_t kLineBound = 64 * 1024;
  // The bytes of a diff shown, give or take a few lines: a diff that would
  // be longer ends at the hunk under way, the rest of the text compared and
  // left out, so that its scratch files stay within about twice this.
  static constexpr uint64_t kDiffBound = 16 * 1024 * 1024;

  // Both sides are labelled `name` (quoted as diff -u quotes it) and
  // `time`, so that `patch -p0` finds the file; `compressed`: the file holds
  // the text compressed, which patch cannot change.
  // `inBundle`: the file is a member of a bundle, which patch cannot reach.
  UnifiedDiff(std::string_view name, std::string_view time, bool compressed, bool inBundle = false);

  // The text as it was, in pieces of any size.
  void addOld(const char* bytes, size_t size);
  // The converted text, in pieces of any size.
  void addNew(const char* bytes, size_t size);

  // Ends both texts; returns the diff, with no text when they are the same.
  FileDiff finish();

 private:
  struct Line {
    std::string kept;          // the first kLineBound bytes
    uint64_t length = 0;       // all of them
    uint64_t droppedHash = 0;  // of the bytes past kept
    bool whole = false;        // its line end, or the text's end, has come
    bool lastOfText = false;   // ended by the end of the text, not by a line end
    char lastByte = 0;
  };
  struct Side {
    std::string buffer;  // bytes not yet in a line: buffer[start...]
    size_t start = 0;
    Line line;  // the line being gathered
  };

  bool gather(Side* side, bool atEnd);
  static void takeInto(Line* line, const char* bytes, size_t size);
  void pairLines(bool atEnd);
  void take(Line&& oldLine, Line&& newLine);
  void flushChange();
  void cutDiff();  // at the changed line lineNumber_, once the diff is long enough
  void closeHunk(size_t trailing);
  void appendLine(TextSpool* out, char mark, const Line& line);
  void move(TextSpool* from, TextSpool* to);

  std::string header_;  // the `---` and `+++` lines
  bool compressed_;
  bool inBundle_ = false;
  bool loneCarriageReturn_ = false;
  bool lineCut_ = false;
  uint64_t diffCutAt_ = 0;  // not 0: the line from which nothing more is shown
  std::error_code error_;  // of the first spool that failed
  Side old_, new_;
  uint64_t lineNumber_ = 0;  // of the last line paired
  std::string outHead_;  // FileDiff::head, once the first hunk is closed
  TextSpool out_;
  // The hunk being built: its first line, its lines so far, and the change
  // under way, whose old lines all come before its new ones.
  bool inHunk_ = false;
  uint64_t hunkStart_ = 0;
  uint64_t hunkLines_ = 0;
  TextSpool hunk_;
  TextSpool removed_, added_;
  // Unchanged lines since the last change, kept for context on either side.
  std::deque<Line> same_;
};
