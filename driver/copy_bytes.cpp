#include "driver/copy_bytes.h"

#include <cerrno>
#include <sys/sendfile.h>
#include <unistd.h>

#include "driver/file_io.h"

namespace {

// One step of a kernel copy: bytes moved, 0 at the end, -1 with errno.
ssize_t kernelStep(CopyMethod method, int fromFd, int toFd) {
  constexpr size_t kStep = size_t{1} << 30;
  if (method == CopyMethod::kCopyFileRange) {
    return copy_file_range(fromFd, nullptr, toFd, nullptr, kStep, 0);
  }
  return sendfile(toFd, fromFd, nullptr, kStep);
}

// The answers of a kernel that cannot copy between these two files (other
// file systems, a pipe, an appending or unsuitable descriptor), as opposed
// to a copy that failed (a full disk, an I/O error, a closed pipe).
bool isUnsupported(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EBADF ||
         error == EOPNOTSUPP || error == ETXTBSY || error == ESPIPE;
}

CopyStatus copyByReadWrite(int fromFd, int toFd) {
  static char buffer[128 * 1024];
  for (;;) {
    const ssize_t got = readDescriptor(&fromFd, buffer, sizeof buffer);
    if (got < 0) return CopyStatus::kReadError;
    if (got == 0) return CopyStatus::kDone;
    if (!writeDescriptor(&toFd, buffer, static_cast<size_t>(got))) return CopyStatus::kWriteError;
  }
}

}  // namespace

CopyStatus copyBytes(int fromFd, int toFd, CopyMethod first) {
  for (CopyMethod method = first; method != CopyMethod::kReadWrite;) {
    const ssize_t moved = kernelStep(method, fromFd, toFd);
    if (moved > 0) continue;
    if (moved == 0) return CopyStatus::kDone;
    if (errno == EINTR) continue;
    if (!isUnsupported(errno)) return CopyStatus::kWriteError;
    method = method == CopyMethod::kCopyFileRange ? CopyMethod::kSendfile : CopyMethod::kReadWrite;
  }
  return copyByReadWrite(fromFd, toFd);
}
