// Windows: scratch files, and the modification time of an input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/platform.h"
#include "platform/windows/support.h"

namespace platform {
namespace {

Spool* spoolOf(intptr_t handle) { return reinterpret_cast<Spool*>(handle); }

}  // namespace

std::string timeLabel(int64_t unixSeconds, int64_t nanoseconds) {
  __time64_t seconds = unixSeconds;
  tm local{};
  if (_localtime64_s(&local, &seconds) != 0) return "1970-01-01 00:00:00.000000000 +0000";
  tm copy = local;
  // Reading the local fields as if they were UTC is off by the zone's offset: 3.5 hours west gives
  // -12600 seconds, so -210 minutes, printed as -0330. The call may adjust its argument, hence the
  // copy.
  const long offset = static_cast<long>(_mkgmtime64(&copy) - seconds) / 60;  // minutes east
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  char label[128];
  std::snprintf(label, sizeof label, "%s.%09ld %c%02ld%02ld", text, static_cast<long>(nanoseconds),
                offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return label;
}

std::string Input::modifiedLabel() const {
  const HANDLE handle =
      handle_ == -1 ? GetStdHandle(STD_INPUT_HANDLE) : reinterpret_cast<HANDLE>(handle_);
  FILETIME written{};
  if (!GetFileTime(handle, nullptr, nullptr, &written)) GetSystemTimeAsFileTime(&written);
  // 100-nanosecond steps since 1601.
  const uint64_t steps = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  const int64_t unixSteps = static_cast<int64_t>(steps) - 116444736000000000LL;
  int64_t seconds = unixSteps / 10000000;
  int64_t nanoseconds = (unixSteps % 10000000) * 100;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder: one step
  // before it gives 0 seconds and -100 nanoseconds, turned here into -1 and 999999900.
  if (nanoseconds < 0) {
    nanoseconds += 1000000000L;
    --seconds;
  }
  return timeLabel(seconds, nanoseconds);
}

ScratchFile::~ScratchFile() {
  if (handle_ == -1) return;
  closeSpool(spoolOf(handle_));
  delete spoolOf(handle_);
}

std::error_code ScratchFile::open() {
  std::error_code error;
  auto* spool = new Spool();
  if (!createTemporarySpool(spool, error)) {
    delete spool;
    return error;
  }
  // handle_ changes only once the spool exists; a failed open() has freed the spool and leaves
  // handle_ as it was.
  handle_ = reinterpret_cast<intptr_t>(spool);
  return {};
}

std::error_code ScratchFile::write(const char* bytes, size_t length) {
  const HANDLE handle = spoolOf(handle_)->handle;
  // WriteFile takes a 32-bit length, so a block goes out in steps of at most 1 GiB: 2.5 GiB needs
  // at least three.
  while (length > 0) {
    const DWORD step = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD put = 0;
    if (!WriteFile(handle, bytes, step, &put, nullptr)) {
      return lastError();
    }
    bytes += put;
    length -= put;
  }
  return {};
}

// write() and read() move one shared file position, so this must come between writing the bytes
// and reading them back.
std::error_code ScratchFile::rewind() {
  LARGE_INTEGER start{};
  if (SetFilePointerEx(spoolOf(handle_)->handle, start, nullptr, FILE_BEGIN)) return {};
  return lastError();
}

ssize_t ScratchFile::read(char* buffer, size_t capacity) {
  const DWORD step = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with 0 bytes, so 0 means the end and -1 a failure,
  // with its reason in error_.
  if (ReadFile(spoolOf(handle_)->handle, buffer, step, &got, nullptr)) return got;
  error_ = lastError();
  return -1;
}

}  // namespace platform
