#include "files/show/progress_line.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

// Often enough to look alive, rarely enough to cost nothing next to the files.
constexpr std::chrono::milliseconds kRedrawEvery{100};

}  // namespace

std::string timeLeftNote(std::chrono::milliseconds elapsed, uint64_t done, uint64_t total) {
  if (done == 0 || done >= total || elapsed < std::chrono::seconds(1)) return "";
  // In floating point: with bytes, `done` far outnumbers the milliseconds,
  // and the time a byte takes is a small fraction of one.
  constexpr long double kLongest = 1e12;  // some thirty years: never more
  const long double left = static_cast<long double>(elapsed.count()) *
                           static_cast<long double>(total - done) / static_cast<long double>(done);
  const auto milliseconds = static_cast<uint64_t>(left < kLongest ? left : kLongest);
  const uint64_t seconds = (milliseconds + 999) / 1000;
  if (seconds < 60) return "about " + std::to_string(seconds) + " s left,";
  const uint64_t minutes = (seconds + 59) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left,";
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) +
         " min left,";
}

std::string megabytesNote(uint64_t bytes) {
  // Tenths of a megabyte, without the locale's decimal point.
  const uint64_t tenths = (bytes + 50000) / 100000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

ProgressLine::ProgressLine() : columns_(platform::standardErrorColumns()) {}

void ProgressLine::show(size_t done, size_t total, std::string_view current,
                        std::string_view note) {
  if (columns_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_ < kRedrawEvery) return;
  last_ = now;
  std::string text = "[" + std::to_string(done) + "/" + std::to_string(total) + "] ";
  if (!note.empty()) text += std::string(note) + " ";
  // A line that wrapped could not be redrawn by a carriage return: the
  // path is cut from the front to fit the terminal's width.
  const size_t width = static_cast<size_t>(columns_) - 1;
  const size_t room = width > text.size() + 8 ? width - text.size() : 8;
  if (current.size() > room) {
    text += "...";
    current = current.substr(current.size() - (room - 3));
  }
  text += current;
  // Blanks rather than an escape sequence wipe out the end of a longer line
  // before: every terminal and console understands them.
  text.resize(width, ' ');
  write("\r" + text);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  write("\r" + std::string(static_cast<size_t>(columns_) - 1, ' ') + "\r");
  shown_ = false;
}

void ProgressLine::write(const std::string& text) {
  // The line only informs: a terminal that refuses it changes nothing of the run.
  if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size()) columns_ = 0;
}
