// POSIX: the process's start, descriptors, and the input.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

namespace {
constexpr int kMaxLinkHops = 40;
}  // namespace

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What gets replaced is where the links lead, so that a link stays a link;
// a dangling link leads to the new file it names.
Target followLinks(const char* path, std::string* target) {
  *target = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (target->empty() || target->back() == '/' || target->size() >= PATH_MAX) {
      return Target::kOther;
    }
    struct stat status;
    if (lstat(target->c_str(), &status) != 0) {
      return errno == ENOENT ? Target::kNewFile : Target::kOther;
    }
    if (S_ISREG(status.st_mode)) return Target::kRegularFile;
    if (!S_ISLNK(status.st_mode)) return Target::kOther;
    char link[PATH_MAX];
    const ssize_t length = readlink(target->c_str(), link, sizeof link - 1);
    if (length < 0) return Target::kOther;
    link[length] = '\0';
    *target = link[0] == '/' ? std::string(link) : folderOf(*target) + "/" + link;
  }
  return Target::kOther;
}

bool waitForDescriptor(int error, int* waits) {
  // 1 ms, then up to 50 ms a wait: some 10 s in all.
  constexpr int kMaxWaits = 220;
  if ((error != EMFILE && error != ENFILE) || *waits >= kMaxWaits) return false;
  const long milliseconds = *waits < 50 ? 1 + *waits : 50;
  ++*waits;
  timespec pause{0, milliseconds * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  return true;
}

int openIn(int folderFd, const char* name, int flags, mode_t mode) {
  int waits = 0;
  for (;;) {
    const int fd = openat(folderFd, name, flags, mode);
    if (fd >= 0 || (errno != EINTR && !waitForDescriptor(errno, &waits))) return fd;
  }
}

int duplicateOf(int fd) {
  int waits = 0;
  for (;;) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 || (errno != EINTR && !waitForDescriptor(errno, &waits))) return copy;
  }
}

void pauseForTest(const char* point) {
#if VRML_TEST_SEAMS
  static const char* const wanted = std::getenv("VRML_FINALIZE_TEST_PAUSE");
  if (wanted != nullptr && std::strcmp(wanted, point) == 0) raise(SIGSTOP);
#else
  (void)point;
#endif
}

namespace {
mode_t umaskAtStart = 022;
}  // namespace

mode_t processUmask() { return umaskAtStart; }

void startProcess() {
  umaskAtStart = umask(022);
  umask(umaskAtStart);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Standard input opened for writing and the others for reading: a read
    // or write through them then fails instead of silently doing nothing.
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened != fd && opened >= 0) ::close(opened);
  }
  installStopHandlers();
}

std::error_code lastError() { return systemError(errno); }

// Not strerror: its buffer may be shared between threads. The system's
// numbers are errno values, whose text is the same in either category.
std::string errorText(const std::error_code& error) { return error.message(); }

Input::~Input() { close(); }

std::error_code Input::open(const char* path) {
  close();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastError();
  handle_ = fd;
  return {};
}

std::error_code Input::open(const Folder& folder, const std::string& name,
                            const FileIdentity& expected) {
  close();
  const Folder::Hold held(folder);
  if (!held.held()) return held.error();
  // Not through a link, and without waiting for a FIFO's writer or a
  // terminal; whatever it is, nothing is read before fstat says what.
  const int fd = openIn(static_cast<int>(folder.handle()), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A link is refused by O_NOFOLLOW with ELOOP (EMLINK on some systems).
    return errno == ELOOP || errno == EMLINK ? make_error_code(Failure::kSwappedFile)
                                             : lastError();
  }
  std::error_code error;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    error = lastError();
  } else if (!S_ISREG(status.st_mode)) {
    error = Failure::kSwappedFile;
  } else if (static_cast<uint64_t>(status.st_dev) != expected.volume ||
             static_cast<uint64_t>(status.st_ino) != expected.index) {
    error = Failure::kSwappedFile;
  } else {
    // Reads of a regular file block as they always do.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
      handle_ = fd;
      return {};
    }
    error = lastError();
  }
  ::close(fd);
  return error;
}

ssize_t Input::read(void* input, char* buffer, size_t capacity) {
  auto* self = static_cast<Input*>(input);
  const int fd = self->handle_ < 0 ? STDIN_FILENO : static_cast<int>(self->handle_);
  const ssize_t got = readDescriptor(fd, buffer, capacity);
  if (got < 0) self->error_ = lastError();
  return got;
}

TimePair timespecsOf(const FileTimes& times) {
  TimePair pair{};
  pair.both[0].tv_sec = static_cast<time_t>(times.accessed);
  pair.both[0].tv_nsec = static_cast<long>(times.accessedPart);
  pair.both[1].tv_sec = static_cast<time_t>(times.modified);
  pair.both[1].tv_nsec = static_cast<long>(times.modifiedPart);
  return pair;
}

FileTimes timesOf(const struct stat& status) {
  FileTimes times;
  times.accessed = status.st_atim.tv_sec;
  times.accessedPart = status.st_atim.tv_nsec;
  times.modified = status.st_mtim.tv_sec;
  times.modifiedPart = status.st_mtim.tv_nsec;
  times.changed = status.st_ctim.tv_sec;
  times.changedPart = status.st_ctim.tv_nsec;
  return times;
}

std::error_code Input::times(FileTimes* times) const {
  struct stat status;
  if (handle_ < 0) return systemError(EBADF);
  if (fstat(static_cast<int>(handle_), &status) != 0) return lastError();
  *times = timesOf(status);
  return {};
}

int64_t Input::seek(int64_t offset, int whence) {
  const int fd = handle_ < 0 ? STDIN_FILENO : static_cast<int>(handle_);
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence);
  if (at < 0) error_ = lastError();
  return static_cast<int64_t>(at);
}

void Input::close() {
  // Everything was read; an error closing a file only read cannot lose data.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace platform
