// POSIX: the Output. A named output is replaced by the spool, made inside
// its folder's descriptor and taking its name there in one rename (for the
// file a run read, in one exchange of names where the system has it);
// standard output, devices, FIFOs and files in folders we cannot write are
// copied to, a regular file whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/output_policy.h"
#include "platform/output_system.h"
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
  // pin() found nothing under the output's name: nothing may be there when
  // the spool takes it.
  bool pinnedAbsent = false;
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
  state->error = lastError();
  return false;
}

// Ends a copy to `outputFd` (-1: it could not be had, errno says why) by
// closing it, which reports what the writes did not (NFS, quotas).
OutputStatus closeCopy(Output::State* state, bool copied, int outputFd) {
  if (outputFd < 0 || close(outputFd) != 0) {
    if (copied) state->error = lastError();
    return OutputStatus::kWriteError;
  }
  return copied ? OutputStatus::kDone : OutputStatus::kWriteError;
}

// Puts the old text kept in `keptFd` back into `outputFd`, if any of it
// was `overwritten`, and cuts the file to its old length; false if the
// file system refuses.
bool putBack(int keptFd, int outputFd, bool overwritten, off_t oldLength) {
  if (overwritten && (lseek(keptFd, 0, SEEK_SET) != 0 || lseek(outputFd, 0, SEEK_SET) != 0 ||
                      copyBytes(keptFd, outputFd) != CopyStatus::kDone)) {
    return false;
  }
  return ftruncate(outputFd, oldLength) == 0;
}

// Writes the spool over the regular file `outputFd` in place, which only a
// file whose folder takes no new file needs, whole or not at all. The old
// text is first copied to a scratch file, read through `readFd`, a second
// descriptor of the same file; then, with stops held from before the first
// change, the whole new length is reserved, the text written and the file
// cut to its length. Any failure on the way (a full disk, an I/O error)
// puts the old text and length back before stops are let go.
OutputStatus writeOver(Output::State* state, int outputFd, int readFd) {
  struct stat spool, old;
  int keptFd = -1;
  const auto fail = [&](std::error_code error) {
    state->error = error;
    if (keptFd >= 0) close(keptFd);
    close(readFd);
    close(outputFd);
    return OutputStatus::kWriteError;
  };
  if (fstat(state->system->fd, &spool) != 0 || fstat(outputFd, &old) != 0) return fail(lastError());
  keptFd = platform::createTemporarySpool();
  if (keptFd < 0) return fail(lastError());
  if (copyBytes(readFd, keptFd) != CopyStatus::kDone) return fail(lastError());
  const StopGate hold;
  pauseForTest("write");
  struct stat now;
  if (fstat(outputFd, &now) != 0) return fail(lastError());
  // Written to while its old text was kept: that copy is no longer it.
  if (now.st_size != old.st_size || now.st_mtim.tv_sec != old.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != old.st_mtim.tv_nsec) {
    return fail(Failure::kChangedFile);
  }
  std::error_code error;
  if (spool.st_size > 0) {
    const int reserved = posix_fallocate(outputFd, 0, spool.st_size);
    // A file system that cannot reserve says so; that is no full disk.
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL && reserved != ENODEV) {
      error = systemError(reserved);
    }
  }
  // From the first byte written on, the old text must be put back.
  const bool overwritten = !error;
  if (!error && !copySpool(state, outputFd)) error = state->error;
  if (!error && ftruncate(outputFd, spool.st_size) != 0) error = lastError();
  if (error) {
    // A reservation that failed part way may have grown the file, without
    // a byte of the old text written over: it is only cut back.
    if (!putBack(keptFd, outputFd, overwritten, old.st_size)) {
      // Only a disk that will not take back bytes it already holds (an I/O
      // error) refuses; the run fails either way.
    }
    return fail(error);
  }
  close(keptFd);
  close(readFd);
  return closeCopy(state, true, outputFd);
}

// How the file `now` differs from the file `opened` that was read: none,
// kSwappedFile for another file, kChangedFile for the same one written to.
std::error_code differenceFrom(const struct stat& opened, const struct stat& now) {
  if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) return Failure::kSwappedFile;
  if (now.st_size != opened.st_size || now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec) {
    return Failure::kChangedFile;
  }
  return {};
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
    state->error = lastError();
    return false;
  }
  if (state->system->pinnedAbsent) {
    // Put there since the output was pinned: not ours to replace.
    state->error = Failure::kSwappedFile;
    return false;
  }
  if (state->system->oldFd >= 0) {
    // openBeside: still the very file that was read, unchanged.
    state->error = differenceFrom(state->system->opened, *old);
    if (state->error) return false;
    *oldFd = state->system->oldFd;
  } else if (S_ISREG(old->st_mode)) {
    *oldFd = openIn(folderFd(*state), state->system->name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  // A file the user may not write is not replaced behind their back.
  if (faccessat(folderFd(*state), state->system->name.c_str(), W_OK, AT_EACCESS) != 0) {
    state->error = lastError();
    if (*oldFd >= 0 && *oldFd != state->system->oldFd) close(*oldFd);
    return false;
  }
  return true;
}

// openBeside: whether the output's name still leads to the very file that
// was read, unchanged (a name since removed is simply made again, as
// lookAtOld allows); false with state->error set otherwise.
bool stillTheFileRead(Output::State* state) {
  const SystemOutput& system = *state->system;
  if (system.oldFd < 0 && !system.pinnedAbsent) return true;
  struct stat now;
  if (fstatat(folderFd(*state), system.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    state->error = lastError();
    return false;
  }
  state->error = system.pinnedAbsent ? make_error_code(Failure::kSwappedFile)
                                     : differenceFrom(system.opened, now);
  return !state->error;
}

// Makes the spool inside the held folder; false with errno set.
bool makeSpoolHere(Output::State* state) {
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
bool isFolderRefusal(const std::error_code& error) {
  if (error.category() != std::system_category()) return false;
  const int number = error.value();
  return number == EACCES || number == EPERM || number == EROFS || number == ENOENT ||
         number == ENOTDIR || number == ENAMETOOLONG || number == ELOOP;
}

OutputStatus copyToPath(Output::State* state) {
  const int outputFd = ::open(state->path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (outputFd < 0) {
    state->error = lastError();
    return OutputStatus::kOpenError;
  }
  struct stat output;
  if (fstat(outputFd, &output) == 0 && S_ISREG(output.st_mode)) {
    // A second descriptor to read the old text from, checked to be the
    // same file: one that may be written but not read is not written over,
    // as its old text could not be kept.
    const int readFd = ::open(state->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat read;
    if (readFd < 0 || fstat(readFd, &read) != 0 || read.st_dev != output.st_dev ||
        read.st_ino != output.st_ino) {
      state->error = readFd < 0 ? lastError() : make_error_code(Failure::kSwappedFile);
      if (readFd >= 0) close(readFd);
      close(outputFd);
      return OutputStatus::kOpenError;
    }
    return writeOver(state, outputFd, readFd);
  }
  return closeCopy(state, copySpool(state, outputFd), outputFd);
}

OutputStatus copyToStandardOutput(Output::State* state) {
  const bool copied = copySpool(state, STDOUT_FILENO);
  // A duplicate is closed: descriptor 1 stays open for whatever the process
  // writes next.
  return closeCopy(state, copied, dup(STDOUT_FILENO));
}

// What a delivered output is: the file that now has the name.
void noteDelivered(Output::State* state, const struct stat& file, uint64_t links) {
  state->delivered.volume = static_cast<uint64_t>(file.st_dev);
  state->delivered.index = static_cast<uint64_t>(file.st_ino);
  state->delivered.links = links;
  state->delivered.kind = FileKind::kRegular;
}

// The old file's owner, group, mode and attributes on the spool, before it
// is named.
OutputStatus takeOverOld(Output::State* state) {
  struct stat old;
  int oldFd = -1;
  bool exists = false;
  if (!lookAtOld(state, &old, &oldFd, &exists)) return statusOfRefusal(state->error);
  struct stat spool;
  bool done = fstat(state->system->fd, &spool) == 0;
  if (done && exists) done = takeOverAccess(oldFd, old, state->system->fd, spool, &state->note);
  if (!done) state->error = lastError();
  if (oldFd >= 0 && oldFd != state->system->oldFd) close(oldFd);
  if (!done) return OutputStatus::kWriteError;
  noteDelivered(state, spool, 1);
  return OutputStatus::kDone;
}

// Whether exchangeEntries failing with `error` means only that this system
// or file system has no exchange, or that the output's name is gone (made
// again by the rename, as lookAtOld allows): the rename then does it.
bool isNoExchange(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOENT;
}

// With the gate held, right after the spool was exchanged with what stood
// under the output's name: the new text now has that name, and the spool's
// name holds what stood there. Ends the replacement if that is the very
// file that was read, unchanged; else exchanges the two back and says why.
OutputStatus settleExchange(Output::State* state) {
  SystemOutput& system = *state->system;
  const int here = folderFd(*state);
  struct stat out;
  std::error_code difference;
  if (fstatat(here, system.leftover.name, &out, AT_SYMLINK_NOFOLLOW) == 0) {
    difference = differenceFrom(system.opened, out);
  } else if (errno == ENOENT) {
    // Someone else removed what the spool's name held: nothing of ours is
    // left to put back or remove, and the new text stands.
    forgetLeftover(&system.leftover);
    system.named = false;
    return OutputStatus::kDone;
  } else {
    difference = lastError();
  }
  if (!difference) {
    // The old text, which now has no name but the spool's: removed. A kill
    // before this leaves it there, and the next run's sweep removes it
    // (the name says it may, holding its number): nothing is lost by that,
    // since the new text already stands under the output's name.
    removeLeftover(&system.leftover);
    system.named = false;
    return OutputStatus::kDone;
  }
  // Another file swapped in, or the file read written to, after the last
  // look and before the exchange: put back under the output's name, the
  // spool's name holding the new text again, which goes. A writer that
  // had the file open before the exchange and writes to it after the
  // look just made still loses what it writes, as with any rename.
  if (exchangeEntries(here, system.leftover.name, system.name.c_str())) {
    removeLeftover(&system.leftover);
  } else {
    // It cannot be put back: it stays under the spool's name, which is
    // forgotten, not removed. A next run's sweep leaves a file swapped in
    // there too, its number being neither the spool's nor the read file's;
    // the file read, written to meanwhile, it takes for the old text.
    difference = lastError();
    forgetLeftover(&system.leftover);
  }
  system.named = false;
  state->error = difference;
  return OutputStatus::kWriteError;
}

// Names the spool so that it can be exchanged with the file that was
// read, where the system can exchange names and there is such a file
// (openBeside); hidden as ever, unnamed spools named here. Sets *exchange
// if it will be exchanged; false with state->error set.
bool nameForReplacement(Output::State* state, bool* exchange) {
  SystemOutput& system = *state->system;
  std::string suffix;
  *exchange = false;
#if VRML_HAVE_RENAMEAT2
  if (system.oldFd >= 0) {
    struct stat spool;
    if (fstat(system.fd, &spool) != 0) {
      state->error = lastError();
      return false;
    }
    suffix = exchangeSuffix(static_cast<unsigned long long>(spool.st_ino),
                            static_cast<unsigned long long>(system.opened.st_ino));
  }
#endif
  if (system.unnamed) {
    if (!nameSpool(system.fd, folderFd(*state), &system.leftover, suffix.c_str())) {
      state->error = lastError();
      return false;
    }
    system.named = true;
  } else if (!suffix.empty() && !addToSpoolName(&system.leftover, suffix.c_str())) {
    state->error = lastError();
    return false;
  }
  *exchange = !suffix.empty();
  return true;
}

// Takes the old output over, names the spool for the replacement and
// closes it: kDone when it is ready to go in, with *exchange set if it is
// to be exchanged with the file that was read.
OutputStatus closeForReplacement(Output::State* state, bool* exchange) {
  const OutputStatus taken = takeOverOld(state);
  if (taken != OutputStatus::kDone) return taken;
  // The file system may write the text out when it is renamed over the old
  // file (ext4 does): started now, while the spool has no name yet, that
  // takes nothing from the instant in which a kill -9 could leave it named.
#if VRML_HAVE_SYNC_FILE_RANGE
  if (sync_file_range(state->system->fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    // Only a head start; the rename does it anyway.
  }
#endif
  if (!nameForReplacement(state, exchange)) return OutputStatus::kWriteError;
  const int fd = state->system->fd;
  state->system->fd = -1;
  if (close(fd) != 0) {
    state->error = lastError();
    return OutputStatus::kWriteError;
  }
  return OutputStatus::kDone;
}

// Renames the spool over the name. Pinned with nothing there, the name is
// taken only while it is free, so that a file put there in the instant
// after the look is not lost.
OutputStatus renameOver(Output::State* state, int here, const char* spool, const char* name) {
  bool renamed = false;
  if (state->system->pinnedAbsent) {
    if (renameIfFree(here, spool, name)) {
      renamed = true;
    } else if (errno == EEXIST) {
      state->error = Failure::kSwappedFile;
      return OutputStatus::kWriteError;
    } else if (errno != ENOSYS && errno != EINVAL) {
      state->error = lastError();
      return OutputStatus::kWriteError;
    }
  }
  if (!renamed && renameat(here, spool, here, name) != 0) {
    state->error = lastError();
    return OutputStatus::kWriteError;
  }
  forgetLeftover(&state->system->leftover);
  state->system->named = false;
  return OutputStatus::kDone;
}

OutputStatus replace(Output::State* state) {
  pauseForTest("rename");
  bool exchange = false;
  const OutputStatus ready = closeForReplacement(state, &exchange);
  if (ready != OutputStatus::kDone) return ready;
  // Not one hold with the naming: a stop that came while the spool was
  // being named must still find the old output, before the rename.
  const StopGate hold;
  // Everything else is done: the last look at the file that was read
  // comes right before the exchange or rename.
  if (!stillTheFileRead(state)) return OutputStatus::kWriteError;
  const int here = folderFd(*state);
  const char* spool = state->system->leftover.name;
  const char* name = state->system->name.c_str();
  // The exchange keeps what stood under the name, to be looked at once
  // more: a file swapped in or written to in the instant after the look is
  // put back rather than lost, as the rename would lose it. Each step
  // leaves the spool's name holding the new text or the old (or, for a
  // kill right after an exchange that a swap beat, the file swapped in):
  // the sweep of the next run tells them apart by the name.
  if (exchange) {
    if (exchangeEntries(here, spool, name)) return settleExchange(state);
    if (!isNoExchange(errno)) {
      state->error = lastError();
      return OutputStatus::kWriteError;
    }
  }
  return renameOver(state, here, spool, name);
}

// Whether `theirs` holds, from where it stands, the very bytes `ours` holds
// from where it stands; false with `*error` set when `ours` cannot be read.
bool sameBytes(int ours, int theirs, std::error_code* error) {
  constexpr size_t kBlock = 64 * 1024;
  const std::unique_ptr<char[]> mine(new char[kBlock]), other(new char[kBlock]);
  for (;;) {
    const ssize_t got = readDescriptor(ours, mine.get(), kBlock);
    if (got < 0) {
      *error = lastError();
      return false;
    }
    ssize_t held = 0;
    while (held < got) {
      const ssize_t more = readDescriptor(theirs, other.get() + held, static_cast<size_t>(got - held));
      if (more <= 0) break;
      held += more;
    }
    if (held != got || std::memcmp(mine.get(), other.get(), static_cast<size_t>(got)) != 0) {
      return false;
    }
    if (got == 0) return true;
  }
}

// Something already has the copy's name: nothing to do if it is a file
// with the spool's very bytes, and nothing done otherwise.
OutputStatus meetNameTaken(Output::State* state, const struct stat& spool) {
  SystemOutput& system = *state->system;
  const int here = folderFd(*state);
  const char* name = system.name.c_str();
  struct stat there;
  int thereFd = -1;
  if (fstatat(here, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
      there.st_size == spool.st_size) {
    thereFd = openIn(here, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  struct stat opened;
  bool same = thereFd >= 0 && fstat(thereFd, &opened) == 0 && opened.st_ino == there.st_ino &&
              opened.st_dev == there.st_dev && S_ISREG(opened.st_mode) &&
              lseek(system.fd, 0, SEEK_SET) == 0;
  std::error_code unread;
  if (same) same = sameBytes(system.fd, thereFd, &unread);
  if (thereFd >= 0) close(thereFd);
  if (unread) {
    state->error = unread;
    return OutputStatus::kWriteError;
  }
  if (!same) {
    state->error = Failure::kOtherInCopy;
    return OutputStatus::kOpenError;
  }
  state->sameAsBefore = true;
  noteDelivered(state, opened, static_cast<uint64_t>(opened.st_nlink));
  return OutputStatus::kDone;
}

OutputStatus placeNew(Output::State* state) {
  pauseForTest("rename");
  SystemOutput& system = *state->system;
  const int here = folderFd(*state);
  const char* name = system.name.c_str();
  struct stat spool;
  if (fstat(system.fd, &spool) != 0) {
    state->error = lastError();
    return OutputStatus::kWriteError;
  }
  noteDelivered(state, spool, 1);
  // A link never replaces a name: the spool takes the name only while
  // nothing has it, whoever else writes in the folder.
  bool linked = false;
  if (system.unnamed) {
    linked = linkSpoolAs(system.fd, here, name);
  } else {
    const StopGate hold;
    linked = linkat(here, system.leftover.name, here, name, 0) == 0;
  }
  if (linked) return OutputStatus::kDone;
  if (errno != EEXIST) {
    state->error = lastError();
    return OutputStatus::kWriteError;
  }
  return meetNameTaken(state, spool);
}

void reset(Output::State* state) {
  state->system->pinnedAbsent = false;
  state->system->held.release();
  state->system->folder.reset();
  state->system->name.clear();
  state->system->unnamed = false;
}

Target findTarget(Output::State* state) { return followLinks(state->path.c_str(), &state->target); }

bool createSpoolBeside(Output::State* state) {
  std::error_code error;
  state->system->folder = Folder::open(folderOf(state->target), error);
  state->system->name = lastNameOf(state->target);
  if (state->system->folder != nullptr) {
    state->system->held = Folder::Hold(*state->system->folder);
    if (!state->system->held.held()) error = state->system->held.error();
  }
  if (state->system->held.held() && makeSpoolHere(state)) return true;
  state->error = state->system->held.held() ? lastError() : error;
  state->system->held.release();
  state->system->folder.reset();
  return false;
}

bool createTemporarySpool(Output::State* state) {
  state->system->fd = platform::createTemporarySpool();
  if (state->system->fd >= 0) return true;
  state->error = lastError();
  return false;
}

bool pinTarget(Output::State* state) {
  SystemOutput& system = *state->system;
  const int here = folderFd(*state);
  struct stat there;
  if (fstatat(here, system.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      state->error = lastError();
      return false;
    }
    system.pinnedAbsent = true;
    return true;
  }
  system.pinnedAbsent = false;
  // Held open, as the file --in-place read is: the replacement then looks
  // at it, and exchanges it, as that file.
  const int fd = S_ISREG(there.st_mode)
                     ? openIn(here, system.name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                     : -1;
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != there.st_dev ||
      opened.st_ino != there.st_ino) {
    state->error = fd < 0 && S_ISREG(there.st_mode) ? lastError()
                                                    : make_error_code(Failure::kSwappedFile);
    if (fd >= 0) close(fd);
    return false;
  }
  if (system.oldFd >= 0) close(system.oldFd);
  system.oldFd = fd;
  system.opened = opened;
  return true;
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

bool isUnwritableFolder(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == EACCES || error.value() == EPERM || error.value() == EROFS);
}

bool folderOnlyGrows(const Output::State& state) {
  return state.system->held.held() && isAppendOnlyFolder(folderFd(state));
}

bool holdFolder(Output::State* state, const std::shared_ptr<Folder>& folder,
                const std::string& name, bool) {
  // Reached by the folder's handle and the name, never by a path: a folder
  // opened from another keeps none.
  startOver(state, name);
  state->system->folder = folder;
  state->system->held = Folder::Hold(*folder);
  if (!state->system->held.held()) {
    state->error = state->system->held.error();
    return false;
  }
  state->system->name = name;
  return true;
}

bool noteFileRead(Output::State* state, intptr_t input) {
  SystemOutput& system = *state->system;
  system.oldFd = duplicateOf(static_cast<int>(input));
  if (system.oldFd >= 0 && fstat(system.oldFd, &system.opened) == 0) return true;
  state->error = lastError();
  return false;
}

bool createSpoolInFolder(Output::State* state) {
  if (makeSpoolHere(state)) return true;
  state->error = lastError();
  return false;
}

bool copyInto(Output::State* state, intptr_t input) {
  // The holes of a sparse file stay holes, as cp -a keeps them: a file of
  // gigabytes that holds a few blocks fits a disk with room for those.
  if (copyKeepingHoles(static_cast<int>(input), state->system->fd) == CopyStatus::kDone) return true;
  state->error = lastError();
  return false;
}

bool takeAccess(Output::State* state, intptr_t input) {
  const int fromFd = static_cast<int>(input);
  struct stat original;
  struct stat spool;
  if (fstat(fromFd, &original) != 0 || fstat(state->system->fd, &spool) != 0 ||
      !takeOverAccess(fromFd, original, state->system->fd, spool, &state->note)) {
    state->error = lastError();
    return false;
  }
  return true;
}

bool writeSpool(Output::State* state, const char* bytes, size_t length) {
  if (writeDescriptor(state->system->fd, bytes, length)) return true;
  state->error = lastError();
  return false;
}

bool setSpoolMode(Output::State* state, uint32_t mode, bool hasMode) {
  if (!hasMode) mode = 0666 & ~static_cast<uint32_t>(processUmask());
  if (fchmod(state->system->fd, static_cast<mode_t>(mode & 0777)) == 0) return true;
  state->error = lastError();
  return false;
}

bool setSpoolTimes(Output::State* state, const FileTimes& times) {
  const TimePair pair = timespecsOf(times);
  const timespec* both = pair.both;
  if (futimens(state->system->fd, both) == 0) return true;
  state->error = lastError();
  return false;
}

}  // namespace output_system

}  // namespace platform
