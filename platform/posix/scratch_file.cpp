// POSIX: scratch files, and the modification time of an input.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/files.h"
#include "platform/posix/spool.h"

namespace platform {

// Builds the label in local time from three pieces: date to the second, fraction, UTC offset. The
// fraction is zero-padded to nine digits, so 5 nanoseconds becomes ".000000005".
std::string timeLabel(int64_t seconds, int64_t nanoseconds) {
  const auto when = static_cast<time_t>(seconds);
  tm local{};
  // Fails when the year does not fit in a tm; the fixed label then stands in for a time that
  // cannot be broken down.
  if (localtime_r(&when, &local) == nullptr) return "1970-01-01 00:00:00.000000000 +0000";
  char whole[64], zone[16];
  std::strftime(whole, sizeof whole, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char label[128];
  std::snprintf(label, sizeof label, "%s.%09ld %s", whole, static_cast<long>(nanoseconds), zone);
  return label;
}

std::string Input::modifiedLabel() const {
  // A negative handle means the input is standard input.
  const int fd = handle_ < 0 ? STDIN_FILENO : static_cast<int>(handle_);
  struct stat status {};
  timespec when{};
  if (fstat(fd, &status) == 0) {
    when = status.st_mtim;
  } else {
    // With no status to read, the current time stands in.
    clock_gettime(CLOCK_REALTIME, &when);
  }
  return timeLabel(when.tv_sec, when.tv_nsec);
}

ScratchFile::~ScratchFile() {
  // The spool already has no name, so closing its last descriptor also frees its space.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::error_code ScratchFile::open() {
  const int fd = createTemporarySpool();
  if (fd < 0) return lastError();
  // Set only on success, so a failed open leaves the destructor nothing new to close.
  handle_ = fd;
  return {};
}

std::error_code ScratchFile::write(const char* bytes, size_t length) {
  if (writeDescriptor(static_cast<int>(handle_), bytes, length)) return {};
  return lastError();
}

// Writing and reading share one file offset: without this step between them, read would start
// where the last write ended.
std::error_code ScratchFile::rewind() {
  if (lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0) return {};
  return lastError();
}

ssize_t ScratchFile::read(char* buffer, size_t capacity) {
  const ssize_t got = readDescriptor(static_cast<int>(handle_), buffer, capacity);
  // The result can only say that reading failed; the reason is kept here, before another call can
  // change errno.
  if (got < 0) error_ = lastError();
  return got;
}

}  // namespace platform
