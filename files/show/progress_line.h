// A line on a terminal redrawn in place as files are done, so that a long
// run shows it is moving; nothing at all where the output is no terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// "about 3 min left,": the time the rest of a run takes at the pace of the
// `done` bytes of `total` so far (any unit will do, but bytes tell a large
// file under way from a small one); empty until a second has passed and
// something is done.
std::string timeLeftNote(std::chrono::milliseconds elapsed, uint64_t done, uint64_t total);

// "45.2 MB": how much of a long file has been read.
std::string megabytesNote(uint64_t bytes);

class ProgressLine {
 public:
  // Draws on standard error if it is a terminal.
  ProgressLine();

  // Shows "[done/total] note current", at most a few times a second, on
  // one line of the terminal; `note` (the time left, say) may be empty.
  void show(size_t done, size_t total, std::string_view current, std::string_view note = {});

  // Whether the line is drawn at all: standard error is a terminal.
  bool active() const { return columns_ != 0; }

  // Removes the line, so that a message can take its place; the next show
  // draws it again at once.
  void clear();

 private:
  void write(const std::string& text);

  int columns_;  // of the terminal; 0 if there is none
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};
