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

#include "platform/output_policy.h"
#include "platform/platform.h"
#include "platform/posix/access.h"
#include "platform/posix/copy_bytes.h"
#include "platform/posix/files.h"
#include "platform/posix/spool.h"

namespace platform {

struct SystemOutput {
  std::shared_ptr<Folder> folder;  // kReplace: the folder that holds the file
  Folder::Hold held;               // keeps it open while this output needs it
  std::string name;                // kReplace: the file's name in it
  int fd = -1;                     // the spool
  bool unnamed = false;
  // Whether this Output gave the spool a name that may still be recorded:
  // read and written by the Output's own thread alone, so that discarding
  // an Output with nothing named takes no gate. A stop handler may forget
  // the name meanwhile; removeLeftover, under the gate, then does nothing.
  bool named = false;
  Leftover leftover;  // the spool's name while it has one
  // openBeside: the file being replaced, open, and its fstat at the open.
  int oldFd = -1;
  struct stat opened {};
};

Output::State::State() : system(new SystemOutput) {}
Output::State::~State() = default;

namespace {

int folderFd(const Output::State& state) { return static_cast<int>(state.system->folder->handle()); }

// Copies the whole spool to `outputFd`; false with state->error set.
bool copySpool(Output::State* state, int outputFd) {
  if (lseek(state->system->fd, 0, SEEK_SET) == 0 &&
      copyBytes(state->system->fd, outputFd) == CopyStatus::kDone) {
    return true;
  }
  state->error = errno;
  return false;
}

// Ends a copy to `outputFd` (-1: it could not be had, errno says why) by
// closing it, which reports what the writes did not (NFS, quotas).
OutputStatus closeCopy(Output::State* state, bool copied, int outputFd) {
  if (outputFd < 0 || close(outputFd) != 0) {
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
  if (fstat(state->system->fd, &spool) != 0) {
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
  bool written = copySpool(state, outputFd);
  if (written && ftruncate(outputFd, spool.st_size) != 0) {
    state->error = errno;
    written = false;
  }
  return closeCopy(state, written, outputFd);
}

// The file to be replaced, as it is now: its fstat, and a descriptor for
// its extended attributes (-1 if it cannot be opened). False with
// state->error set when it may not be replaced; *exists false for a new
// file.
bool lookAtOld(Output::State* state, struct stat* old, int* oldFd, bool* exists) {
  *oldFd = -1;
  *exists = true;
  if (fstatat(folderFd(*state), state->system->name.c_str(), old, AT_SYMLINK_NOFOLLOW) != 0) {
    *exists = false;
    if (errno == ENOENT) return true;  // a new file: nothing to take over
    state->error = errno;
    return false;
  }
  if (state->system->oldFd >= 0) {
    // openBeside: still the very file that was read, unchanged.
    if (old->st_dev != state->system->opened.st_dev || old->st_ino != state->system->opened.st_ino) {
      state->error = kSwappedFile;
      return false;
    }
    if (old->st_size != state->system->opened.st_size ||
        old->st_mtim.tv_sec != state->system->opened.st_mtim.tv_sec ||
        old->st_mtim.tv_nsec != state->system->opened.st_mtim.tv_nsec) {
      state->error = kChangedFile;
      return false;
    }
    *oldFd = state->system->oldFd;
  } else if (S_ISREG(old->st_mode)) {
    *oldFd = openIn(folderFd(*state), state->system->name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  // A file the user may not write is not replaced behind their back.
  if (faccessat(folderFd(*state), state->system->name.c_str(), W_OK, AT_EACCESS) != 0) {
    state->error = errno;
    if (*oldFd >= 0 && *oldFd != state->system->oldFd) close(*oldFd);
    return false;
  }
  return true;
}

// Makes the spool inside the folder of the file it will replace; false
// with errno set.
bool createSpoolInFolder(Output::State* state) {
  SystemOutput& system = *state->system;
  system.fd = createSpoolIn(folderFd(*state), &system.leftover, &system.unnamed);
  if (system.fd < 0) return false;
  system.named = !system.unnamed;
  return true;
}

}  // namespace

namespace output_system {

// Errors that say the output's folder cannot take a new file but a direct
// write might still work; anything else (a full disk, too many open files)
// is no reason to risk the output.
bool isFolderRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT ||
         error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

OutputStatus copyToPath(Output::State* state) {
  const int outputFd = ::open(state->path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (outputFd < 0) {
    state->error = errno;
    return OutputStatus::kOpenError;
  }
  struct stat output;
  if (fstat(outputFd, &output) == 0 && S_ISREG(output.st_mode)) return writeOver(state, outputFd);
  return closeCopy(state, copySpool(state, outputFd), outputFd);
}

OutputStatus copyToStandardOutput(Output::State* state) {
  const bool copied = copySpool(state, STDOUT_FILENO);
  // A duplicate is closed: descriptor 1 stays open for whatever the process
  // writes next.
  return closeCopy(state, copied, dup(STDOUT_FILENO));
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
  struct stat spool;
  if (fstat(state->system->fd, &spool) != 0) {
    state->error = errno;
    if (oldFd >= 0 && oldFd != state->system->oldFd) close(oldFd);
    return OutputStatus::kWriteError;
  }
  if (exists) {
    const bool taken = takeOverAccess(oldFd, old, state->system->fd, spool, &state->note);
    if (!taken) state->error = errno;
    if (oldFd >= 0 && oldFd != state->system->oldFd) close(oldFd);
    if (!taken) return OutputStatus::kWriteError;
  }
  state->delivered.volume = static_cast<uint64_t>(spool.st_dev);
  state->delivered.index = static_cast<uint64_t>(spool.st_ino);
  state->delivered.links = 1;
  state->delivered.kind = FileKind::kRegular;
  // The file system may write the text out when it is renamed over the old
  // file (ext4 does): started now, while the spool has no name yet, that
  // takes nothing from the instant in which a kill -9 could leave it named.
#if VRML_HAVE_SYNC_FILE_RANGE
  if (sync_file_range(state->system->fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    // Only a head start; the rename does it anyway.
  }
#endif
  if (state->system->unnamed) {
    if (!nameSpool(state->system->fd, folderFd(*state), &state->system->leftover)) {
      state->error = errno;
      return OutputStatus::kWriteError;
    }
    state->system->named = true;
  }
  const int fd = state->system->fd;
  state->system->fd = -1;
  if (close(fd) != 0) {
    state->error = errno;
    return OutputStatus::kWriteError;
  }
  // Not one hold with the naming: a stop that came while the spool was
  // being named must still find the old output, before the rename.
  const StopGate hold;
  if (renameat(folderFd(*state), state->system->leftover.name, folderFd(*state), state->system->name.c_str()) != 0) {
    state->error = errno;
    return OutputStatus::kWriteError;
  }
  forgetLeftover(&state->system->leftover);
  state->system->named = false;
  return OutputStatus::kDone;
}

void reset(Output::State* state) {
  state->system->held.release();
  state->system->folder.reset();
  state->system->name.clear();
  state->system->unnamed = false;
}

Target findTarget(Output::State* state) { return followLinks(state->path.c_str(), &state->target); }

bool createSpoolBeside(Output::State* state) {
  int error = 0;
  state->system->folder = Folder::open(folderOf(state->target), &error);
  state->system->name = lastNameOf(state->target);
  if (state->system->folder != nullptr) {
    state->system->held = Folder::Hold(*state->system->folder);
    if (!state->system->held.held()) error = state->system->held.error();
  }
  if (state->system->held.held() && createSpoolInFolder(state)) return true;
  state->error = state->system->held.held() ? errno : error;
  state->system->held.release();
  state->system->folder.reset();
  return false;
}

bool createTemporarySpool(Output::State* state) {
  state->system->fd = platform::createTemporarySpool();
  if (state->system->fd >= 0) return true;
  state->error = errno;
  return false;
}

void discardSpool(Output::State* state) {
  SystemOutput& system = *state->system;
  // The spool was only ours, the old file only read; whatever closing them
  // says changes nothing.
  if (system.fd >= 0) close(system.fd);
  system.fd = -1;
  if (system.oldFd >= 0) close(system.oldFd);
  system.oldFd = -1;
  if (!system.named) return;
  const StopGate hold;
  removeLeftover(&system.leftover);
  system.named = false;
}

}  // namespace output_system

bool Output::openBeside(const std::shared_ptr<Folder>& folder, const std::string& name,
                        const Input& input) {
  discard();
  State& state = *state_;
  startOver(&state, folder->path() + "/" + name);
  state.system->folder = folder;
  state.system->held = Folder::Hold(*folder);
  if (!state.system->held.held()) {
    state.error = state.system->held.error();
    return false;
  }
  state.system->name = name;
  state.system->oldFd = duplicateOf(static_cast<int>(input.handle_));
  if (state.system->oldFd < 0) {
    state.error = errno;
    return false;
  }
  if (fstat(state.system->oldFd, &state.system->opened) != 0) {
    state.error = errno;
    return false;
  }
  if (createSpoolInFolder(&state)) {
    state.mode = OutputMode::kReplace;
    return true;
  }
  state.error = errno == EACCES || errno == EPERM || errno == EROFS ? kFolderNotWritable : errno;
  return false;
}

bool Output::write(void* output, const char* bytes, size_t length) {
  State& state = *static_cast<Output*>(output)->state_;
  if (writeDescriptor(state.system->fd, bytes, length)) return true;
  state.error = errno;
  return false;
}

bool Output::setTimes(const FileTimes& times) {
  if (state_->mode != OutputMode::kReplace) return true;
  timespec both[2];
  both[0].tv_sec = static_cast<time_t>(times.accessed);
  both[0].tv_nsec = static_cast<long>(times.accessedPart);
  both[1].tv_sec = static_cast<time_t>(times.modified);
  both[1].tv_nsec = static_cast<long>(times.modifiedPart);
  if (futimens(state_->system->fd, both) != 0) {
    state_->error = errno;
    return false;
  }
  return true;
}

}  // namespace platform
