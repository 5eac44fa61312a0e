#include "platform/posix/copy_bytes.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#if VRML_HAVE_SENDFILE
#include <sys/sendfile.h>
#endif

#include "platform/posix/files.h"

namespace platform {
namespace {

// One step of a kernel copy: bytes moved, 0 at the end, -1 with errno.
ssize_t kernelStep(CopyMethod method, int fromFd, int toFd) {
  constexpr size_t kStep = size_t{1} << 30;
#if VRML_HAVE_COPY_FILE_RANGE
  if (method == CopyMethod::kCopyFileRange) {
    return copy_file_range(fromFd, nullptr, toFd, nullptr, kStep, 0);
  }
#endif
#if VRML_HAVE_SENDFILE
  if (method == CopyMethod::kSendfile) return sendfile(toFd, fromFd, nullptr, kStep);
#endif
  (void)method, (void)fromFd, (void)toFd, (void)kStep;
  errno = ENOSYS;
  return -1;
}

// The answers of a kernel that cannot copy between these two files (other
// file systems, a pipe, an appending or unsuitable descriptor), as opposed
// to a copy that failed (a full disk, an I/O error, a closed pipe).
bool isUnsupported(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EBADF ||
         error == EOPNOTSUPP || error == ETXTBSY || error == ESPIPE;
}

CopyStatus copyByReadWrite(int fromFd, int toFd) {
  // Per call, not static: outputs may be delivered on several threads.
  constexpr size_t kBlock = 128 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBlock]);
  for (;;) {
    const ssize_t got = readDescriptor(fromFd, buffer.get(), kBlock);
    if (got < 0) return CopyStatus::kReadError;
    if (got == 0) return CopyStatus::kDone;
    if (!writeDescriptor(toFd, buffer.get(), static_cast<size_t>(got))) {
      return CopyStatus::kWriteError;
    }
  }
}

CopyMethod nextMethod(CopyMethod method) {
  return method == CopyMethod::kCopyFileRange ? CopyMethod::kSendfile : CopyMethod::kReadWrite;
}

}  // namespace

bool canCopyWith(CopyMethod method) {
  switch (method) {
    case CopyMethod::kCopyFileRange:
      return VRML_HAVE_COPY_FILE_RANGE;
    case CopyMethod::kSendfile:
      return VRML_HAVE_SENDFILE;
    case CopyMethod::kReadWrite:
      return true;
  }
  return false;
}

CopyStatus copyBytes(int fromFd, int toFd, CopyMethod first) {
  CopyMethod method = first;
  while (method != CopyMethod::kReadWrite) {
    if (!canCopyWith(method)) {
      method = nextMethod(method);
      continue;
    }
    const ssize_t moved = kernelStep(method, fromFd, toFd);
    if (moved > 0) continue;
    if (moved == 0) return CopyStatus::kDone;
    if (errno == EINTR) continue;
    if (!isUnsupported(errno)) return CopyStatus::kWriteError;
    method = nextMethod(method);
  }
  return copyByReadWrite(fromFd, toFd);
}

}  // namespace platform
