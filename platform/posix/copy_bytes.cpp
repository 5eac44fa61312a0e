#include "platform/posix/copy_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#if VRML_HAVE_SENDFILE
#include <sys/sendfile.h>
#endif

#include "platform/posix/files.h"

namespace platform {
namespace {

// One step of a kernel copy of at most `most` bytes: bytes moved, 0 at the
// end, -1 with errno.
ssize_t kernelStep(CopyMethod method, int fromFd, int toFd, uint64_t most) {
  constexpr uint64_t kStep = uint64_t{1} << 30;
  const size_t step = static_cast<size_t>(most < kStep ? most : kStep);
#if VRML_HAVE_COPY_FILE_RANGE
  if (method == CopyMethod::kCopyFileRange) {
    return copy_file_range(fromFd, nullptr, toFd, nullptr, step, 0);
  }
#endif
#if VRML_HAVE_SENDFILE
  if (method == CopyMethod::kSendfile) return sendfile(toFd, fromFd, nullptr, step);
#endif
  (void)method, (void)fromFd, (void)toFd, (void)step;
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

CopyStatus copyByReadWrite(int fromFd, int toFd, uint64_t limit) {
  // Per call, not static: outputs may be delivered on several threads.
  constexpr size_t kBlock = 128 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBlock]);
  while (limit > 0) {
    const ssize_t got = readDescriptor(fromFd, buffer.get(), limit < kBlock ? limit : kBlock);
    if (got < 0) return CopyStatus::kReadError;
    if (got == 0) return CopyStatus::kDone;
    if (!writeDescriptor(toFd, buffer.get(), static_cast<size_t>(got))) {
      return CopyStatus::kWriteError;
    }
    limit -= static_cast<uint64_t>(got);
  }
  return CopyStatus::kDone;
}

CopyMethod nextMethod(CopyMethod method) {
  return method == CopyMethod::kCopyFileRange ? CopyMethod::kSendfile : CopyMethod::kReadWrite;
}

// A limit for copyRange that only the source's end reaches.
constexpr uint64_t kWhole = ~uint64_t{0};

// Copies `limit` bytes (fewer where the source ends first) from the offset
// of `fromFd` to the offset of `toFd`, both offsets advancing; starts with
// *method and falls back, from where the last method stopped, when the
// kernel cannot copy between these two files. *method is left at the one
// that copied, for the next range of the same two files.
CopyStatus copyRange(int fromFd, int toFd, uint64_t limit, CopyMethod* method) {
  while (*method != CopyMethod::kReadWrite) {
    if (limit == 0) return CopyStatus::kDone;
    if (!canCopyWith(*method)) {
      *method = nextMethod(*method);
      continue;
    }
    const ssize_t moved = kernelStep(*method, fromFd, toFd, limit);
    if (moved > 0) {
      limit -= static_cast<uint64_t>(moved);  // kWhole: no file comes near it
      continue;
    }
    if (moved == 0) return CopyStatus::kDone;
    if (errno == EINTR) continue;
    if (!isUnsupported(errno)) return CopyStatus::kWriteError;
    *method = nextMethod(*method);
  }
  return copyByReadWrite(fromFd, toFd, limit);
}

#ifdef SEEK_DATA
// Whether lseek's answer `error` to SEEK_DATA says that this system or file
// system cannot tell holes, rather than that the file cannot be read.
bool cannotTellHoles(int error) {
  return error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// Copies each run of data of the regular file `fromFd`, from its start, to
// the same place after `base` in the regular file `toFd`, leaving the holes
// between them unwritten. *unsupported is set, with nothing copied, when
// the system cannot tell where the holes are.
CopyStatus copyData(int fromFd, int toFd, off_t base, CopyMethod* method, bool* unsupported) {
  off_t at = 0;
  for (;;) {
    const off_t data = lseek(fromFd, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return CopyStatus::kDone;  // only a hole, if anything, from `at` on
      if (at == 0 && cannotTellHoles(errno)) {
        *unsupported = true;
        return CopyStatus::kDone;
      }
      return CopyStatus::kReadError;
    }
    const off_t hole = lseek(fromFd, data, SEEK_HOLE);
    if (hole < 0) {
      if (errno == ENXIO) return CopyStatus::kDone;  // cut short meanwhile
      return CopyStatus::kReadError;
    }
    if (lseek(fromFd, data, SEEK_SET) != data) return CopyStatus::kReadError;
    if (lseek(toFd, base + data, SEEK_SET) != base + data) return CopyStatus::kWriteError;
    const CopyStatus status =
        copyRange(fromFd, toFd, static_cast<uint64_t>(hole - data), method);
    if (status != CopyStatus::kDone) return status;
    at = hole;
  }
}
#endif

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
  return copyRange(fromFd, toFd, kWhole, &method);
}

CopyStatus copyKeepingHoles(int fromFd, int toFd, CopyMethod first) {
  if (lseek(fromFd, 0, SEEK_SET) != 0) return CopyStatus::kReadError;
#ifdef SEEK_DATA
  struct stat from, to;
  if (fstat(fromFd, &from) != 0) return CopyStatus::kReadError;
  if (fstat(toFd, &to) != 0) return CopyStatus::kWriteError;
  const int toFlags = fcntl(toFd, F_GETFL);
  if (toFlags == -1) return CopyStatus::kWriteError;
  if (S_ISREG(from.st_mode) && S_ISREG(to.st_mode) && (toFlags & O_APPEND) == 0) {
    const off_t base = lseek(toFd, 0, SEEK_CUR);
    if (base < 0) return CopyStatus::kWriteError;
    CopyMethod method = first;
    bool unsupported = false;
    const CopyStatus status = copyData(fromFd, toFd, base, &method, &unsupported);
    if (!unsupported) {
      if (status != CopyStatus::kDone) return status;
      // The length the file has now, whatever it held when the walk began:
      // a hole at its end is made by the length alone.
      if (fstat(fromFd, &from) != 0) return CopyStatus::kReadError;
      if (ftruncate(toFd, base + from.st_size) != 0) return CopyStatus::kWriteError;
      return lseek(toFd, base + from.st_size, SEEK_SET) < 0 ? CopyStatus::kWriteError
                                                            : CopyStatus::kDone;
    }
    if (lseek(fromFd, 0, SEEK_SET) != 0) return CopyStatus::kReadError;
  }
#endif
  return copyBytes(fromFd, toFd, first);
}

}  // namespace platform
