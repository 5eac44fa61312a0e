// POSIX: the Output. A named output is replaced by the spool, made inside
// its folder's descriptor and taking its name there in one rename;
// standard output, devices, FIFOs and files in folders we cannot write are
// copied to, a regular file only once the whole new length is reserved.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/access.h"
#include "platform/posix/copy_bytes.h"
#include "platform/posix/files.h"
#include "platform/posix/spool.h"

namespace platform {

struct Output::State {
  OutputMode mode = OutputMode::kStandardOutput;
  std::string path;    // as given
  std::string target;  // kReplace: where the path leads through any links
  std::shared_ptr<Folder> folder;  // kReplace: the folder that holds the file
  std::string name;                // kReplace: the file's name in it
  int fd = -1;                     // the spool
  bool unnamed = false;
  // Whether this Output gave the spool a name that may still be recorded:
  // read and written by the Output's own thread alone, so that discarding
  // an Output with nothing named takes no gate. A stop handler may forget
  // the name meanwhile; removeLeftover, under the gate, then does nothing.
  bool named = false;
  int error = 0;
  Leftover leftover;  // the spool's name while it has one
  // openBeside: the file being replaced, open, and its fstat at the open.
  int oldFd = -1;
  struct stat opened {};
  std::string note;
  FileIdentity delivered;
};

namespace {

// Errors that say the output's folder cannot take a new file but a direct
// write might still work; anything else (a full disk, too many open files)
// is no reason to risk the output.
bool isFolderRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT ||
         error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

int folderFd(const Output::State& state) { return static_cast<int>(state.folder->handle()); }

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

// Writes the spool over the regular file `outputFd` in place, which only a
// file whose folder takes no new file needs: the whole new length is
// reserved first, so that a full disk fails before a byte changes, and
// stops wait until the text is written and the file cut to its length.
OutputStatus writeOver(Output::State* state, int outputFd) {
  struct stat spool;
  if (fstat(state->fd, &spool) != 0) {
    state->error = errno;
    close(outputFd);
    return OutputStatus::kWriteError;
  }
  if (spool.st_size > 0) {
    const int reserved = posix_fallocate(outputFd, 0, spool.st_size);
    // A file system that cannot reserve says so; that is no full disk.
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL && reserved != ENODEV) {
      state->error = reserved;
      close(outputFd);
      return OutputStatus::kWriteError;
    }
  }
  const StopGate hold;
  pauseForTest("write");
  OutputStatus status = copyTo(state, dup(outputFd));
  if (status == OutputStatus::kDone && ftruncate(outputFd, spool.st_size) != 0) {
    state->error = errno;
    status = OutputStatus::kWriteError;
  }
  if (close(outputFd) != 0 && status == OutputStatus::kDone) {
    state->error = errno;
    status = OutputStatus::kWriteError;
  }
  return status;
}

OutputStatus copyToPath(Output::State* state) {
  const int outputFd = ::open(state->path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (outputFd < 0) {
    state->error = errno;
    return OutputStatus::kOpenError;
  }
  struct stat output;
  if (fstat(outputFd, &output) == 0 && S_ISREG(output.st_mode)) return writeOver(state, outputFd);
  return copyTo(state, outputFd);
}

// The file to be replaced, as it is now: its fstat, and a descriptor for
// its extended attributes (-1 if it cannot be opened). False with
// state->error set when it may not be replaced; *exists false for a new
// file.
bool lookAtOld(Output::State* state, struct stat* old, int* oldFd, bool* exists) {
  *oldFd = -1;
  *exists = true;
  if (fstatat(folderFd(*state), state->name.c_str(), old, AT_SYMLINK_NOFOLLOW) != 0) {
    *exists = false;
    if (errno == ENOENT) return true;  // a new file: nothing to take over
    state->error = errno;
    return false;
  }
  if (state->oldFd >= 0) {
    // openBeside: still the very file that was read, unchanged.
    if (old->st_dev != state->opened.st_dev || old->st_ino != state->opened.st_ino) {
      state->error = kSwappedFile;
      return false;
    }
    if (old->st_size != state->opened.st_size ||
        old->st_mtim.tv_sec != state->opened.st_mtim.tv_sec ||
        old->st_mtim.tv_nsec != state->opened.st_mtim.tv_nsec) {
      state->error = kChangedFile;
      return false;
    }
    *oldFd = state->oldFd;
  } else if (S_ISREG(old->st_mode)) {
    *oldFd = openIn(folderFd(*state), state->name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  // A file the user may not write is not replaced behind their back.
  if (faccessat(folderFd(*state), state->name.c_str(), W_OK, AT_EACCESS) != 0) {
    state->error = errno;
    if (*oldFd >= 0 && *oldFd != state->oldFd) close(*oldFd);
    return false;
  }
  return true;
}

OutputStatus replace(Output::State* state) {
  pauseForTest("rename");
  struct stat old;
  int oldFd = -1;
  bool exists = false;
  if (!lookAtOld(state, &old, &oldFd, &exists)) {
    return state->error == kSwappedFile || state->error == kChangedFile
               ? OutputStatus::kWriteError
               : OutputStatus::kOpenError;
  }
  if (exists) {
    const bool taken = takeOverAccess(oldFd, old, state->fd, &state->note);
    if (!taken) state->error = errno;
    if (oldFd >= 0 && oldFd != state->oldFd) close(oldFd);
    if (!taken) return OutputStatus::kWriteError;
  }
  struct stat spool;
  if (fstat(state->fd, &spool) != 0) {
    state->error = errno;
    return OutputStatus::kWriteError;
  }
  state->delivered.volume = static_cast<uint64_t>(spool.st_dev);
  state->delivered.index = static_cast<uint64_t>(spool.st_ino);
  state->delivered.links = 1;
  state->delivered.kind = FileKind::kRegular;
  // The file system may write the text out when it is renamed over the old
  // file (ext4 does): started now, while the spool has no name yet, that
  // takes nothing from the instant in which a kill -9 could leave it named.
#if VRML_HAVE_SYNC_FILE_RANGE
  if (sync_file_range(state->fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    // Only a head start; the rename does it anyway.
  }
#endif
  if (state->unnamed) {
    if (!nameSpool(state->fd, folderFd(*state), &state->leftover)) {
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
  if (renameat(folderFd(*state), state->leftover.name, folderFd(*state), state->name.c_str()) != 0) {
    state->error = errno;
    return OutputStatus::kWriteError;
  }
  forgetLeftover(&state->leftover);
  state->named = false;
  return OutputStatus::kDone;
}

void reset(Output::State* state) {
  state->target.clear();
  state->folder.reset();
  state->name.clear();
  state->unnamed = false;
  state->error = 0;
  state->note.clear();
  state->delivered = FileIdentity();
}

// Makes the spool inside state->folder; false with errno set.
bool createSpoolBeside(Output::State* state) {
  state->fd = createSpoolIn(folderFd(*state), &state->leftover, &state->unnamed);
  if (state->fd < 0) return false;
  state->named = !state->unnamed;
  state->mode = OutputMode::kReplace;
  return true;
}

}  // namespace

Output::Output() : state_(new State) {}
Output::~Output() { discard(); }
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&&) noexcept = default;

bool Output::open(const char* path) {
  discard();
  State& state = *state_;
  reset(&state);
  state.path = path != nullptr ? path : "";
  state.mode = path == nullptr ? OutputMode::kStandardOutput : OutputMode::kCopy;
  if (path != nullptr && followLinks(path, &state.target) != Target::kOther) {
    int error = 0;
    state.folder = Folder::open(folderOf(state.target), &error);
    state.name = lastNameOf(state.target);
    if (state.folder != nullptr && createSpoolBeside(&state)) return true;
    if (state.folder != nullptr) error = errno;
    state.folder.reset();
    if (!isFolderRefusal(error)) {
      state.error = error;
      return false;
    }
  }
  state.fd = createTemporarySpool();
  if (state.fd < 0) state.error = errno;
  return state.fd >= 0;
}

bool Output::openBeside(const std::shared_ptr<Folder>& folder, const std::string& name,
                        const Input& input) {
  discard();
  State& state = *state_;
  reset(&state);
  state.folder = folder;
  state.name = name;
  state.path = folder->path() + "/" + name;
  int waits = 0;
  while ((state.oldFd = fcntl(static_cast<int>(input.handle_), F_DUPFD_CLOEXEC, 0)) < 0) {
    if (!waitForDescriptor(errno, &waits)) {
      state.error = errno;
      return false;
    }
  }
  if (fstat(state.oldFd, &state.opened) != 0) {
    state.error = errno;
    return false;
  }
  if (createSpoolBeside(&state)) return true;
  state.error = errno == EACCES || errno == EPERM || errno == EROFS ? kFolderNotWritable : errno;
  return false;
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
    case OutputMode::kCopy:
      status = copyToPath(state);
      break;
    case OutputMode::kReplace:
      status = replace(state);
      break;
  }
  discard();
  return status;
}

void Output::discard() {
  if (!state_) return;
  // The spool was only ours, the old file only read; whatever closing them
  // says changes nothing.
  if (state_->fd >= 0) close(state_->fd);
  state_->fd = -1;
  if (state_->oldFd >= 0) close(state_->oldFd);
  state_->oldFd = -1;
  if (!state_->named) return;
  const StopGate hold;
  removeLeftover(&state_->leftover);
  state_->named = false;
}

OutputMode Output::mode() const { return state_->mode; }
const std::string& Output::target() const { return state_->target; }
int Output::error() const { return state_->error; }
const std::string& Output::note() const { return state_->note; }
FileIdentity Output::delivered() const { return state_->delivered; }

}  // namespace platform
