#include "driver/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "driver/file_io.h"

namespace {

// Often enough to look alive, rarely enough to cost nothing next to the files.
constexpr std::chrono::milliseconds kRedrawEvery{100};

// Carriage return, then the text, then "erase to the end of the line".
constexpr std::string_view kEraseLine = "\033[K";

}  // namespace

ProgressLine::ProgressLine(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

void ProgressLine::show(size_t done, size_t found, std::string_view current) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_ < kRedrawEvery) return;
  last_ = now;
  std::string text = "\r[" + std::to_string(done) + "/" + std::to_string(found) + "] ";
  // A line that wrapped could not be redrawn by a carriage return: the
  // path is cut from the front to fit the terminal's width.
  winsize size{};
  const size_t width = ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  const size_t room = width > text.size() + 4 ? width - text.size() : 4;
  if (current.size() > room - 1) {
    text += "...";
    current = current.substr(current.size() - (room - 4));
  }
  text += current;
  text += kEraseLine;
  write(text);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  write("\r" + std::string(kEraseLine));
  shown_ = false;
}

void ProgressLine::write(const std::string& text) {
  // The line only informs: a terminal that refuses it changes nothing of the run.
  if (!writeDescriptor(&fd_, text.data(), text.size())) terminal_ = false;
}
