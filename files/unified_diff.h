// A unified diff, three lines of context, between a text and its
// conversion. The conversion never adds or removes a line feed, so line N
// of one side pairs with line N of the other and no search for a common
// subsequence is needed: both sides are read once, in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

class UnifiedDiff {
 public:
  // Both sides are labelled `path`, so that `patch -p0` finds the file.
  explicit UnifiedDiff(std::string_view path);

  // The text as it was, in pieces of any size.
  void addOld(const char* bytes, size_t size);
  // The converted text, in pieces of any size.
  void addNew(const char* bytes, size_t size);

  // Ends both texts; returns the diff, empty when they are the same.
  std::string finish();

 private:
  void pairLines(bool atEnd);
  void take(std::string_view oldLine, std::string_view newLine);
  void flushChange();
  void closeHunk(size_t trailing);
  static void appendLine(std::string* out, char mark, std::string_view line);

  std::string path_;
  std::string oldText_, newText_;  // lines not yet paired
  uint64_t lineNumber_ = 0;        // of the last line paired
  std::string out_;
  // The hunk being built: its first line, its lines so far, and the change
  // under way, whose old lines all come before its new ones.
  bool inHunk_ = false;
  uint64_t hunkStart_ = 0;
  uint64_t hunkLines_ = 0;
  std::string hunk_;
  std::string removed_, added_;
  // Unchanged lines since the last change, kept for context on either side.
  std::deque<std::string> same_;
};
