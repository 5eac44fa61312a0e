// POSIX: the process's start, descriptors, and the input.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/platform.h"
#include "platform/posix/stop.h"

namespace platform {

ssize_t readDescriptor(int fd, char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, capacity);
    if (got >= 0 || errno != EINTR) return got < 0 ? -1 : got;
  }
}

bool writeDescriptor(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(fd, bytes, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

void startProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Standard input opened for writing and the others for reading: a read
    // or write through them then fails instead of silently doing nothing.
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened != fd && opened >= 0) ::close(opened);
  }
  installStopHandlers();
}

// Not strerror: its buffer may be shared between threads.
std::string errorText(int error) { return std::generic_category().message(error); }

Input::~Input() { close(); }

bool Input::open(const char* path) {
  close();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  handle_ = fd;
  return true;
}

ssize_t Input::read(void* input, char* buffer, size_t capacity) {
  auto* self = static_cast<Input*>(input);
  const int fd = self->handle_ < 0 ? STDIN_FILENO : static_cast<int>(self->handle_);
  const ssize_t got = readDescriptor(fd, buffer, capacity);
  if (got < 0) self->error_ = errno;
  return got;
}

bool Input::times(FileTimes* times) {
  struct stat status;
  if (handle_ < 0 || fstat(static_cast<int>(handle_), &status) != 0) {
    error_ = handle_ < 0 ? EBADF : errno;
    return false;
  }
  times->accessed = status.st_atim.tv_sec;
  times->accessedPart = status.st_atim.tv_nsec;
  times->modified = status.st_mtim.tv_sec;
  times->modifiedPart = status.st_mtim.tv_nsec;
  return true;
}

void Input::close() {
  // Everything was read; an error closing a file only read cannot lose data.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace platform
