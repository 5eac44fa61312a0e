#include "platform/posix/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if VRML_HAVE_FS_IOC_GETFLAGS
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/files.h"

namespace platform {
namespace {

const char* temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

#if VRML_HAVE_O_TMPFILE
// Linking an unnamed file needs /proc, unless the process is privileged.
// Asked once: whether /proc is mounted does not change during a run, and
// asking for every spool cost a system call per file.
bool canNameUnnamedFiles() {
  static const bool canName = access("/proc/self/fd", F_OK) == 0;
  return canName;
}
#endif

// The process's number, part of every hidden name; asked once, as this
// program never forks.
long processNumber() {
  static const long number = static_cast<long>(getpid());
  return number;
}

// One attempt at making `name` a new name in the folder `folderFd`, with
// what `context` says: returns a descriptor, 0 for a name without one, or
// -1 with errno set.
using NameAttempt = int (*)(int folderFd, const char* name, const void* context);

int createAt(int folderFd, const char* name, const void*) {
  // 0666 less the umask: the mode opening a new output with "w+" gives.
  return openIn(folderFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Another name of the entry context->name of the folder context->folder,
// never of what a link there leads to.
struct Entry {
  int folder;
  const char* name;
};

int linkEntryAt(int folderFd, const char* name, const void* context) {
  const auto* entry = static_cast<const Entry*>(context);
  return linkat(entry->folder, entry->name, folderFd, name, 0) == 0 ? 0 : -1;
}

#if VRML_HAVE_O_TMPFILE
int linkAt(int folderFd, const char* name, const void* context) {
  const int fd = *static_cast<const int*>(context);
  if (linkat(fd, "", folderFd, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, procPath, folderFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : -1;
}
#endif

// Takes the lock that marks a named spool as in use on `fd`, never
// waiting: true if taken, or if the file system has no locks (the spool
// then goes unlocked, as a sweep leaves any spool it cannot lock); false
// with errno EWOULDBLOCK if another holds it.
bool lockSpool(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return true;
  }
}

// Whether `name` in the folder `folderFd` is still the file open as `fd`.
bool stillNamed(int folderFd, const char* name, int fd) {
  struct stat named, open;
  return fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Makes a fresh hidden name in the folder `folderFd`, ending in `suffix`,
// by `attempt` and records it in `leftover`, with the gate held so that it is never left
// unrecorded, and with the lock of the file held while it is recorded:
// `lockFd`, a descriptor of the file to be named, already locked (taken
// over, closed on failure), or -1 for a new file, which is locked as soon
// as it is made. Names are numbered across the process, so that threads
// writing spools into one folder do not try the same names.
int claimHiddenName(int folderFd, NameAttempt attempt, const void* context, Leftover* leftover,
                    int lockFd, const char* suffix = "") {
  static std::atomic<unsigned> nextNumber{0};
  constexpr int kTries = 100;
  const StopGate hold;
  for (int tries = 0; tries < kTries; ++tries) {
    char name[sizeof leftover->name];
    std::snprintf(name, sizeof name, "%s%ld-%u%s", kSpoolPrefix, processNumber(), nextNumber++,
                  suffix);
    const int result = attempt(folderFd, name, context);
    if (result < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    int lock = lockFd;
    if (result > 0) {
      // A new file has its name an instant before its lock: a sweep by
      // another run may take it then. Made again under the next number
      // if so; one whose lock is taken in that instant is removed here.
      if (!lockSpool(result) || !stillNamed(folderFd, name, result)) {
        if (stillNamed(folderFd, name, result)) unlinkat(folderFd, name, 0);
        close(result);
        continue;
      }
      lock = duplicateOf(result);
      if (lock < 0) {
        const int error = errno;
        unlinkat(folderFd, name, 0);
        close(result);
        errno = error;
        return -1;
      }
    }
    if (recordLeftover(leftover, folderFd, name, lock)) return result;
    // Unrecorded, it could outlive the run: undone.
    unlinkat(folderFd, name, 0);
    if (result > 0) close(result);
    if (lock >= 0 && lock != lockFd) close(lock);
    errno = ENAMETOOLONG;
    break;
  }
  const int error = errno;
  if (lockFd >= 0) close(lockFd);
  errno = error;
  return -1;
}

#if VRML_HAVE_O_TMPFILE
// A descriptor of `fd`'s file with its lock taken, for claimHiddenName;
// -1 with errno set if none can be had. Were the lock another's, no sweep
// could take it either.
int lockedCopy(int fd) {
  const int copy = duplicateOf(fd);
  if (copy >= 0) lockSpool(copy);
  return copy;
}
#endif

}  // namespace

int createTemporarySpool() {
  const char* folder = temporaryFolder();
#if VRML_HAVE_O_TMPFILE
  // An unnamed file leaves nothing behind, however the process ends.
  const int unnamed = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
#endif
  char path[PATH_MAX];
  if (std::snprintf(path, sizeof path, "%s/vrml-finalize.XXXXXX", folder) >=
      static_cast<int>(sizeof path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Held so that no signal ends the process between the file and its removal.
  const StopGate hold;
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  if (unlink(path) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    const int error = errno;
    unlink(path);
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool isAppendOnlyFolder(int folderFd) {
#if VRML_HAVE_FS_IOC_GETFLAGS
  int flags = 0;
  return ioctl(folderFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
#elif defined(UF_APPEND) && defined(SF_APPEND)
  struct stat status;
  return fstat(folderFd, &status) == 0 && (status.st_flags & (UF_APPEND | SF_APPEND)) != 0;
#else
  (void)folderFd;
  return false;
#endif
}

int createSpoolIn(int folderFd, Leftover* leftover, bool* unnamed) {
  *unnamed = false;
  // A spool made there could take no name over the output, nor be removed.
  if (isAppendOnlyFolder(folderFd)) {
    errno = EPERM;
    return -1;
  }
#if VRML_HAVE_O_TMPFILE
  if (canNameUnnamedFiles()) {
    const int fd = openIn(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *unnamed = true;
      return fd;
    }
    // Only a file system without unnamed files is worth a second try.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
#endif
  return claimHiddenName(folderFd, createAt, nullptr, leftover, -1);
}

bool nameSpool(int spoolFd, int folderFd, Leftover* leftover, const char* suffix) {
#if VRML_HAVE_O_TMPFILE
  // Locked before it has a name: no sweep ever finds it unlocked.
  const int lock = lockedCopy(spoolFd);
  return lock >= 0 && claimHiddenName(folderFd, linkAt, &spoolFd, leftover, lock, suffix) >= 0;
#else
  (void)spoolFd, (void)folderFd, (void)leftover, (void)suffix;
  errno = ENOSYS;
  return false;
#endif
}

std::string exchangeSuffix(unsigned long long spoolNumber, unsigned long long oldNumber) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "-%llu-%llu", spoolNumber, oldNumber);
  return suffix;
}

bool addToSpoolName(Leftover* leftover, const char* suffix) {
  const StopGate hold;
  char name[sizeof leftover->name];
  if (!leftover->recorded ||
      std::snprintf(name, sizeof name, "%s%s", leftover->name, suffix) >= static_cast<int>(sizeof name)) {
    errno = ENAMETOOLONG;
    return false;
  }
  // The new name is the old one and more: no other run makes it. Renamed
  // and recorded under one hold, so that a stop removes it by whichever
  // name it has.
  if (renameat(leftover->folder, leftover->name, leftover->folder, name) != 0) return false;
  std::memcpy(leftover->name, name, sizeof name);
  return true;
}

bool exchangeEntries(int folderFd, const char* first, const char* second) {
#if VRML_HAVE_RENAMEAT2
  return renameat2(folderFd, first, folderFd, second, RENAME_EXCHANGE) == 0;
#else
  (void)folderFd, (void)first, (void)second;
  errno = ENOSYS;
  return false;
#endif
}

bool renameIfFree(int folderFd, const char* from, const char* to) {
#if VRML_HAVE_RENAMEAT2
  return renameat2(folderFd, from, folderFd, to, RENAME_NOREPLACE) == 0;
#else
  (void)folderFd, (void)from, (void)to;
  errno = ENOSYS;
  return false;
#endif
}

bool linkSpoolAs(int spoolFd, int folderFd, const char* name) {
#if VRML_HAVE_O_TMPFILE
  return linkAt(folderFd, name, &spoolFd) == 0;
#else
  (void)spoolFd, (void)folderFd, (void)name;
  errno = ENOSYS;
  return false;
#endif
}

bool linkUnderHiddenName(int fromFolderFd, const char* fromName, int folderFd,
                         Leftover* leftover) {
  // The file is locked before it has the hidden name, through a
  // descriptor of its own: a lock holds for the file under every name. One
  // that cannot be opened goes unlocked; anything but a plain file is
  // never opened, and linkOver finds it swapped.
  struct stat status;
  int lock = -1;
  if (fstatat(fromFolderFd, fromName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
    lock = openIn(fromFolderFd, fromName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  // Were the lock another's, no sweep could take it either.
  if (lock >= 0) lockSpool(lock);
  const Entry entry{fromFolderFd, fromName};
  return claimHiddenName(folderFd, linkEntryAt, &entry, leftover, lock) >= 0;
}

}  // namespace platform
