#include "driver/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/signals.h"
#include "driver/spool.h"

namespace {

enum class Target { kNewFile, kRegularFile, kOther };

constexpr int kMaxLinkHops = 40;

bool copyPath(char* destination, const char* source) {
  const size_t length = std::strlen(source);
  if (length >= PATH_MAX) return false;
  std::memcpy(destination, source, length + 1);
  return true;
}

// Writes the folder part of `path` ("." when there is none) to `folder`.
void folderOf(const char* path, char* folder) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(folder, ".");
  } else if (slash == path) {
    std::strcpy(folder, "/");
  } else {
    std::memcpy(folder, path, static_cast<size_t>(slash - path));
    folder[slash - path] = '\0';
  }
}

// Follows symbolic links from `path` to the file they lead to, which is what
// gets replaced, so that a link stays a link; a dangling link leads to the
// new file it names.
Target followLinks(const char* path, char* target) {
  if (!copyPath(target, path)) return Target::kOther;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    const size_t length = std::strlen(target);
    if (length == 0 || target[length - 1] == '/') return Target::kOther;
    struct stat status;
    if (lstat(target, &status) != 0) return errno == ENOENT ? Target::kNewFile : Target::kOther;
    if (S_ISREG(status.st_mode)) return Target::kRegularFile;
    if (!S_ISLNK(status.st_mode)) return Target::kOther;
    char link[PATH_MAX];
    const ssize_t linkLength = readlink(target, link, sizeof link - 1);
    if (linkLength < 0) return Target::kOther;
    link[linkLength] = '\0';
    if (link[0] == '/') {
      std::memcpy(target, link, static_cast<size_t>(linkLength) + 1);
      continue;
    }
    char folder[PATH_MAX];
    folderOf(target, folder);
    if (std::snprintf(target, PATH_MAX, "%s/%s", folder, link) >= PATH_MAX) return Target::kOther;
  }
  return Target::kOther;
}

// Errors that say the output's folder cannot take a new file but a direct
// write might still work; anything else (a full disk, too many open files)
// is no reason to risk the output.
bool isFolderRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT ||
         error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

OutputStatus copyTo(int spoolFd, int outputFd) {
  const bool copied = copySpool(spoolFd, outputFd) == CopyStatus::kDone;
  const int error = errno;
  close(spoolFd);
  errno = error;
  if (!copied) return OutputStatus::kWriteError;
  if (close(outputFd) != 0) return OutputStatus::kWriteError;
  return OutputStatus::kDone;
}

// Gives the spool the permission bits, and where we may the owner and group,
// of the file it replaces.
OutputStatus takeOverAttributes(const OutputPlan& plan, int spoolFd) {
  struct stat old;
  if (stat(plan.target, &old) != 0) {
    return errno == ENOENT ? OutputStatus::kDone : OutputStatus::kOpenError;
  }
  // A file the user may not write is not replaced behind their back.
  if (faccessat(AT_FDCWD, plan.target, W_OK, AT_EACCESS) != 0) return OutputStatus::kOpenError;
  struct stat spool;
  if (fstat(spoolFd, &spool) != 0) return OutputStatus::kWriteError;
  // Owner first: changing it clears the set-user-ID and set-group-ID bits.
  if ((spool.st_uid != old.st_uid || spool.st_gid != old.st_gid) &&
      fchown(spoolFd, old.st_uid, old.st_gid) != 0 &&
      fchown(spoolFd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Neither owner nor group is ours to give: the file is simply ours, as
    // with any program that rewrites a file it may write but not own.
  }
  if (fchmod(spoolFd, old.st_mode & 07777) != 0) return OutputStatus::kWriteError;
  return OutputStatus::kDone;
}

// Closes `fd` and removes the leftover, keeping the errno of the failure.
OutputStatus abandonSpool(int fd, OutputStatus status) {
  const int error = errno;
  if (fd >= 0) close(fd);
  removeLeftover();
  errno = error;
  return status;
}

OutputStatus replaceOutput(OutputPlan* plan, int spoolFd) {
  // A run of many files goes on after a failure: nothing of it may stay.
  const OutputStatus attributes = takeOverAttributes(*plan, spoolFd);
  if (attributes != OutputStatus::kDone) return abandonSpool(spoolFd, attributes);
  if (plan->unnamed && !nameSpool(spoolFd, plan->folder)) {
    return abandonSpool(spoolFd, OutputStatus::kWriteError);
  }
  if (close(spoolFd) != 0) return abandonSpool(-1, OutputStatus::kWriteError);
  // Held so that a signal finds the leftover either still there, to be
  // removed, or already the output, never both.
  holdSignals();
  const bool renamed = rename(leftover(), plan->target) == 0;
  if (renamed) clearLeftover();
  releaseSignals();
  return renamed ? OutputStatus::kDone : abandonSpool(-1, OutputStatus::kWriteError);
}

}  // namespace

int openSpool(OutputPlan* plan, const char* outputPath) {
  plan->path = outputPath;
  plan->unnamed = false;
  if (outputPath == nullptr) {
    plan->mode = OutputMode::kStandardOutput;
    return createSpool();
  }
  plan->mode = OutputMode::kCopy;
  if (followLinks(outputPath, plan->target) == Target::kOther) return createSpool();
  folderOf(plan->target, plan->folder);
  const int fd = createSpoolIn(plan->folder, &plan->unnamed);
  if (fd >= 0) {
    plan->mode = OutputMode::kReplace;
    return fd;
  }
  if (!isFolderRefusal(errno)) return -1;
  return createSpool();
}

OutputStatus deliverOutput(OutputPlan* plan, int spoolFd) {
  switch (plan->mode) {
    case OutputMode::kStandardOutput:
      return copyTo(spoolFd, STDOUT_FILENO);
    case OutputMode::kCopy: {
      const int outputFd = open(plan->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (outputFd < 0) return abandonSpool(spoolFd, OutputStatus::kOpenError);
      return copyTo(spoolFd, outputFd);
    }
    case OutputMode::kReplace:
      break;
  }
  return replaceOutput(plan, spoolFd);
}
