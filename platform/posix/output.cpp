// POSIX: the Output. A named output is replaced by the spool, made beside
// it, taking its name in one rename; standard output, devices, FIFOs and
// files in folders we cannot write are copied to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/copy_bytes.h"
#include "platform/platform.h"
#include "platform/posix/files.h"
#include "platform/posix/spool.h"

namespace platform {

struct Output::State {
  OutputMode mode = OutputMode::kStandardOutput;
  std::string path;    // as given
  std::string target;  // kReplace: where the path leads through any links
  std::string folder;  // kReplace: the folder that holds `target`
  int fd = -1;         // the spool
  bool unnamed = false;
  // Whether this Output gave the spool a name that may still be recorded:
  // read and written by the Output's own thread alone, so that discarding
  // an Output with nothing named takes no gate. A stop handler may forget
  // the name meanwhile; removeLeftover, under the gate, then does nothing.
  bool named = false;
  int error = 0;
  Leftover leftover;  // the spool's name while it has one
};

namespace {

enum class Target { kNewFile, kRegularFile, kOther };

constexpr int kMaxLinkHops = 40;

// The folder part of `path` ("." when there is none).
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links from `path` to the file they lead to, which is what
// gets replaced, so that a link stays a link; a dangling link leads to the
// new file it names.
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

// Errors that say the output's folder cannot take a new file but a direct
// write might still work; anything else (a full disk, too many open files)
// is no reason to risk the output.
bool isFolderRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT ||
         error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

// Copies the whole spool to `outputFd`, then closes it: standard output by
// closing a duplicate, which reports what a close would (NFS, quotas) while
// descriptor 1 stays open for whatever the process writes next.
OutputStatus copyTo(Output::State* state, int outputFd) {
  const bool copied = lseek(state->fd, 0, SEEK_SET) == 0 &&
                      copyBytes(state->fd, outputFd) == CopyStatus::kDone;
  if (!copied) state->error = errno;
  const int closing = outputFd == STDOUT_FILENO ? dup(outputFd) : outputFd;
  if (closing < 0 || close(closing) != 0) {
    if (copied) state->error = errno;
    return OutputStatus::kWriteError;
  }
  return copied ? OutputStatus::kDone : OutputStatus::kWriteError;
}

// Gives the spool the permission bits, and where we may the owner and group,
// of the file it replaces.
OutputStatus takeOverAttributes(Output::State* state) {
  struct stat old;
  if (stat(state->target.c_str(), &old) != 0) {
    if (errno == ENOENT) return OutputStatus::kDone;  // a new file: nothing to take over
    state->error = errno;
    return OutputStatus::kOpenError;
  }
  // A file the user may not write is not replaced behind their back.
  if (faccessat(AT_FDCWD, state->target.c_str(), W_OK, AT_EACCESS) != 0) {
    state->error = errno;
    return OutputStatus::kOpenError;
  }
  struct stat spool;
  if (fstat(state->fd, &spool) != 0) {
    state->error = errno;
    return OutputStatus::kWriteError;
  }
  // Owner first: changing it clears the set-user-ID and set-group-ID bits.
  const bool ownerDiffers = spool.st_uid != old.st_uid || spool.st_gid != old.st_gid;
  if (ownerDiffers && fchown(state->fd, old.st_uid, old.st_gid) != 0 &&
      fchown(state->fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Neither owner nor group is ours to give: the file is simply ours, as
    // with any program that rewrites a file it may write but not own.
  }
  // Most spools are born with the mode of the file they replace, as the
  // fstat above tells: no fchmod then. After a chown, which may clear
  // bits, the mode is always set.
  if (!ownerDiffers && (spool.st_mode & 07777) == (old.st_mode & 07777)) {
    return OutputStatus::kDone;
  }
  if (fchmod(state->fd, old.st_mode & 07777) != 0) {
    state->error = errno;
    return OutputStatus::kWriteError;
  }
  return OutputStatus::kDone;
}

OutputStatus replace(Output::State* state) {
  const OutputStatus attributes = takeOverAttributes(state);
  if (attributes != OutputStatus::kDone) return attributes;
  if (state->unnamed) {
    if (!nameSpool(state->fd, state->folder.c_str(), &state->leftover)) {
      state->error = errno;
      return OutputStatus::kWriteError;
    }
    state->named = true;
  }
  const int fd = state->fd;
  state->fd = -1;
  if (close(fd) != 0) {
    state->error = errno;
    return OutputStatus::kWriteError;
  }
  // Not one hold with the naming: a stop that came while the spool was
  // being named must still find the old output, before the rename.
  const StopGate hold;
  if (rename(state->leftover.path, state->target.c_str()) != 0) {
    state->error = errno;
    return OutputStatus::kWriteError;
  }
  forgetLeftover(&state->leftover);
  state->named = false;
  return OutputStatus::kDone;
}

}  // namespace

Output::Output() : state_(new State) {}
Output::~Output() { discard(); }
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&&) noexcept = default;

bool Output::open(const char* path) {
  discard();
  State& state = *state_;
  state.path = path != nullptr ? path : "";
  state.target.clear();
  state.folder.clear();
  state.unnamed = false;
  state.error = 0;
  state.mode = path == nullptr ? OutputMode::kStandardOutput : OutputMode::kCopy;
  if (path != nullptr && followLinks(path, &state.target) != Target::kOther) {
    state.folder = folderOf(state.target);
    state.fd = createSpoolIn(state.folder.c_str(), &state.leftover, &state.unnamed);
    if (state.fd >= 0) {
      state.named = !state.unnamed;
      state.mode = OutputMode::kReplace;
      return true;
    }
    if (!isFolderRefusal(errno)) {
      state.error = errno;
      return false;
    }
  }
  state.fd = createTemporarySpool();
  if (state.fd < 0) state.error = errno;
  return state.fd >= 0;
}

bool Output::write(void* output, const char* bytes, size_t length) {
  State& state = *static_cast<Output*>(output)->state_;
  if (writeDescriptor(state.fd, bytes, length)) return true;
  state.error = errno;
  return false;
}

OutputStatus Output::deliver() {
  State* state = state_.get();
  OutputStatus status = OutputStatus::kDone;
  switch (state->mode) {
    case OutputMode::kStandardOutput:
      status = copyTo(state, STDOUT_FILENO);
      break;
    case OutputMode::kCopy: {
      const int outputFd = ::open(state->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (outputFd < 0) {
        state->error = errno;
        status = OutputStatus::kOpenError;
        break;
      }
      status = copyTo(state, outputFd);
      break;
    }
    case OutputMode::kReplace:
      status = replace(state);
      break;
  }
  discard();
  return status;
}

void Output::discard() {
  if (!state_) return;
  // The spool was only ours; whatever closing it says changes nothing.
  if (state_->fd >= 0) close(state_->fd);
  state_->fd = -1;
  if (!state_->named) return;
  const StopGate hold;
  removeLeftover(&state_->leftover);
  state_->named = false;
}

bool Output::setTimes(const FileTimes& times) {
  if (state_->mode != OutputMode::kReplace) return true;
  timespec both[2];
  both[0].tv_sec = static_cast<time_t>(times.accessed);
  both[0].tv_nsec = static_cast<long>(times.accessedPart);
  both[1].tv_sec = static_cast<time_t>(times.modified);
  both[1].tv_nsec = static_cast<long>(times.modifiedPart);
  if (futimens(state_->fd, both) != 0) {
    state_->error = errno;
    return false;
  }
  return true;
}

OutputMode Output::mode() const { return state_->mode; }
const std::string& Output::target() const { return state_->target; }
int Output::error() const { return state_->error; }

}  // namespace platform
