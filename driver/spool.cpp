#include "driver/spool.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "driver/file_io.h"

static const char* temporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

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
  fd = mkostemp(path, O_CLOEXEC);
  if (fd >= 0) unlink(path);
  return fd;
}

CopyStatus copySpool(int spoolFd, int outputFd) {
  static char buffer[128 * 1024];
  if (lseek(spoolFd, 0, SEEK_SET) != 0) return CopyStatus::kReadError;
  for (;;) {
    const ssize_t got = readDescriptor(&spoolFd, buffer, sizeof buffer);
    if (got < 0) return CopyStatus::kReadError;
    if (got == 0) return CopyStatus::kDone;
    if (!writeDescriptor(&outputFd, buffer, static_cast<size_t>(got))) {
      return CopyStatus::kWriteError;
    }
  }
}
