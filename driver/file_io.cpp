#include "driver/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

ssize_t readDescriptor(void* fd, char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t got = read(*static_cast<int*>(fd), buffer, capacity);
    if (got >= 0 || errno != EINTR) return got < 0 ? -1 : got;
  }
}

bool writeDescriptor(void* fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t put = write(*static_cast<int*>(fd), bytes, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

void guardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Standard input opened for writing and the others for reading: a read
    // or write through them then fails instead of silently doing nothing.
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}
