#include "driver/spool.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "driver/file_io.h"
#include "driver/signals.h"

namespace {

const char* temporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

// Linking an unnamed file needs /proc, unless the process is privileged.
bool canNameUnnamedFiles() { return access("/proc/self/fd", F_OK) == 0; }

// One attempt at making `path` a new name: returns a descriptor, 0 for a
// name without one, or -1 with errno set.
using NameAttempt = int (*)(const char* path, int fd);

int createAt(const char* path, int) {
  // 0666 less the umask: the mode opening a new output with "w+" gives.
  return open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int linkAt(const char* path, int fd) {
  if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, procPath, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : -1;
}

// Makes a fresh hidden name in `directory` by `attempt` and records it as
// the leftover, with the signals held so that it is never left unrecorded.
int claimHiddenName(const char* directory, NameAttempt attempt, int fd) {
  constexpr int kTries = 100;
  int result = -1;
  holdSignals();
  for (int attemptNumber = 0; attemptNumber < kTries; ++attemptNumber) {
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s/.vrml-finalize-%ld-%d", directory,
                      static_cast<long>(getpid()), attemptNumber) >= static_cast<int>(sizeof path)) {
      errno = ENAMETOOLONG;
      break;
    }
    result = attempt(path, fd);
    if (result >= 0) {
      setLeftover(path);
      break;
    }
    if (errno != EEXIST) break;
  }
  const int savedErrno = errno;
  releaseSignals();
  errno = savedErrno;
  return result;
}

}  // namespace

int createSpool() {
  const char* directory = temporaryDirectory();
  // An unnamed file leaves nothing behind, however the process ends.
  int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  char path[PATH_MAX];
  if (std::snprintf(path, sizeof path, "%s/vrml-finalize.XXXXXX", directory) >=
      static_cast<int>(sizeof path)) {
    return -1;
  }
  // Held so that no signal ends the process between the file and its removal.
  holdSignals();
  fd = mkostemp(path, O_CLOEXEC);
  if (fd >= 0) unlink(path);
  releaseSignals();
  return fd;
}

int createSpoolIn(const char* directory, bool* unnamed) {
  *unnamed = false;
  if (canNameUnnamedFiles()) {
    const int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *unnamed = true;
      return fd;
    }
    // Only a file system without unnamed files is worth a second try.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  return claimHiddenName(directory, createAt, -1);
}

bool nameSpool(int spoolFd, const char* directory) {
  return claimHiddenName(directory, linkAt, spoolFd) >= 0;
}

CopyStatus copySpool(int spoolFd, int outputFd) {
  if (lseek(spoolFd, 0, SEEK_SET) != 0) return CopyStatus::kReadError;
  return copyBytes(spoolFd, outputFd);
}
