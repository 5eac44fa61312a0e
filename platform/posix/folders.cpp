// POSIX: folders by their descriptors, file identity, the terminal, for a
// run over many files.
#include "platform/platform.h"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/file.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#if VRML_HAVE_OPENAT2
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include "platform/posix/files.h"
#include "platform/posix/spool.h"
#include "platform/posix/stop.h"

namespace platform {

namespace {

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

// Why a folder could not be opened, from errno, where one was seen: a link
// or no folder any more there is a swap, anything else the system's own.
std::error_code folderOpenError() {
  return errno == ELOOP || errno == ENOTDIR || errno == EXDEV
             ? make_error_code(Failure::kSwappedFile)
             : lastError();
}

// What a listing says of an entry, where the system's listing says it.
FileKind kindOfEntry(const dirent* entry) {
#ifdef DT_UNKNOWN
  switch (entry->d_type) {
    case DT_REG:
      return FileKind::kRegular;
    case DT_DIR:
      return FileKind::kFolder;
    case DT_LNK:
      return FileKind::kLink;
    case DT_UNKNOWN:
      return FileKind::kUnknown;
    default:
      return FileKind::kOther;
  }
#else
  (void)entry;
  return FileKind::kUnknown;
#endif
}

void describe(const struct stat& status, FileIdentity* identity) {
  identity->volume = static_cast<uint64_t>(status.st_dev);
  identity->index = static_cast<uint64_t>(status.st_ino);
  identity->links = static_cast<uint64_t>(status.st_nlink);
  identity->kind = kindOf(status.st_mode);
  identity->size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

bool isFile(const struct stat& status, const FileIdentity& expected) {
  return static_cast<uint64_t>(status.st_dev) == expected.volume &&
         static_cast<uint64_t>(status.st_ino) == expected.index;
}

int descriptorOf(const Folder& folder) { return static_cast<int>(folder.handle()); }

// Opens the entry `name` of `parentFd` as a folder, never through a link:
// on Linux with openat2, which also refuses anything that would leave the
// parent, where the kernel has it; else with O_NOFOLLOW, which is enough
// for a single name.
int openChildFolder(int parentFd, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
#if VRML_HAVE_OPENAT2
  static std::atomic<bool> kernelHasIt{true};
  if (kernelHasIt.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = kFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int waits = 0;
    for (;;) {
      const long fd = syscall(SYS_openat2, parentFd, name, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == ENOSYS || errno == EPERM) break;  // an old kernel, or a filter that forbids it
      if (errno != EINTR && errno != EAGAIN && !waitForDescriptor(errno, &waits)) return -1;
    }
    kernelHasIt.store(false, std::memory_order_relaxed);
  }
#endif
  return openIn(parentFd, name, kFlags);
}

// Opens the folder at `path`, as named; -1 with errno set.
int openFolderByPath(const std::string& path) {
  int fd = openIn(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  // A folder one may pass through and write but not list still holds files
  // to open, make and rename: Linux and some others give a handle for that.
#if defined(O_PATH)
  if (fd < 0 && errno == EACCES) {
    fd = openIn(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
#elif defined(O_SEARCH)
  if (fd < 0 && errno == EACCES) {
    fd = openIn(AT_FDCWD, path.c_str(), O_SEARCH | O_DIRECTORY | O_CLOEXEC);
  }
#endif
  return fd;
}

// Folders open and held by nobody beyond this many are closed, the longest
// unused first: with the walk's two and one or two a job, a run holds few
// however deep its tree and however many files wait. Under a small limit on
// open files (ulimit -n 16) a quarter of it, so that the folders kept idle
// never take the descriptors the work itself needs.
int idleFoldersKept() {
  static const int kept = std::max(1, std::min(32, openFileLimit() / 4));
  return kept;
}

}  // namespace

// Which folders are open: everything here runs under a Lock. A POSIX
// mutex, since the portable build's strict POSIX has no <mutex>.
class FolderCache {
 public:
  class Lock {
   public:
    Lock() { pthread_mutex_lock(&folders); }
    ~Lock() { pthread_mutex_unlock(&folders); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    static pthread_mutex_t folders;
  };

  // Opens `folder` again, and every closed folder between it and the
  // nearest open one, each only if it is still the folder first opened;
  // false with error set.
  static bool reopen(const Folder& folder, const Folder* child, std::error_code& error) {
    if (child != nullptr && child->handle_ >= 0 && child->parent_.get() == &folder) {
      return adopt(folder, openIn(static_cast<int>(child->handle_), "..", kUpFlags), error);
    }
    std::vector<const Folder*> closed;
    for (const Folder* at = &folder; at != nullptr && at->handle_ < 0; at = at->parent_.get()) {
      closed.push_back(at);
    }
    for (auto at = closed.rbegin(); at != closed.rend(); ++at) {
      const Folder& next = **at;
      const int fd = next.parent_ == nullptr
                         ? openFolderByPath(next.path_)
                         : openChildFolder(static_cast<int>(next.parent_->handle_), next.name_.c_str());
      if (!adopt(next, fd, error)) return false;
      if (&next != &folder) makeIdle(next);  // for the next step down, and for a while
    }
    return true;
  }

  // Puts an open folder that nobody holds at the end of the idle list, and
  // closes the longest idle ones past the number kept.
  static void makeIdle(const Folder& folder) {
    folder.idleBefore_ = idle().last;
    folder.idleAfter_ = nullptr;
    (idle().last != nullptr ? idle().last->idleAfter_ : idle().first) = &folder;
    idle().last = &folder;
    folder.idle_ = true;
    ++idle().count;
    while (idle().count > idleFoldersKept()) {
      const Folder& oldest = *idle().first;
      unlinkIdle(oldest);
      close(static_cast<int>(oldest.handle_));
      oldest.handle_ = -1;
    }
  }

  static void unlinkIdle(const Folder& folder) {
    (folder.idleBefore_ != nullptr ? folder.idleBefore_->idleAfter_ : idle().first) = folder.idleAfter_;
    (folder.idleAfter_ != nullptr ? folder.idleAfter_->idleBefore_ : idle().last) = folder.idleBefore_;
    folder.idleBefore_ = folder.idleAfter_ = nullptr;
    folder.idle_ = false;
    --idle().count;
  }

 private:
  static constexpr int kUpFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

  struct Idle {
    const Folder* first = nullptr;
    const Folder* last = nullptr;
    int count = 0;
  };
  static Idle& idle() {
    static Idle list;
    return list;
  }

  // Takes `fd` as the folder's handle if it is that folder.
  static bool adopt(const Folder& folder, int fd, std::error_code& error) {
    if (fd < 0) {
      error = folderOpenError();
      return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || static_cast<uint64_t>(status.st_dev) != folder.volume_ ||
        static_cast<uint64_t>(status.st_ino) != folder.index_) {
      error = Failure::kSwappedFile;
      close(fd);
      return false;
    }
    folder.handle_ = fd;
    return true;
  }
};

pthread_mutex_t FolderCache::Lock::folders = PTHREAD_MUTEX_INITIALIZER;

std::error_code Folder::take(const Folder* child) const {
  std::error_code error;
  const FolderCache::Lock hold;
  if (handle_ < 0 && !FolderCache::reopen(*this, child, error)) return error;
  if (idle_) FolderCache::unlinkIdle(*this);
  ++holds_;
  return {};
}

void Folder::letGo() const {
  const FolderCache::Lock hold;
  if (--holds_ == 0) FolderCache::makeIdle(*this);
}

Folder::~Folder() {
  {
    const FolderCache::Lock hold;
    if (idle_) FolderCache::unlinkIdle(*this);
    // Only read: closing it cannot lose anything.
    if (handle_ >= 0) close(static_cast<int>(handle_));
  }
  // The folders above that only this one kept go one after the other,
  // not each from its child's destructor: a chain thousands of levels
  // deep would take as many frames.
  std::shared_ptr<Folder> above = std::move(parent_);
  while (above != nullptr && above.use_count() == 1) {
    std::shared_ptr<Folder> next = std::move(above->parent_);
    above = std::move(next);
  }
}

std::shared_ptr<Folder> Folder::open(const std::string& path, std::error_code& error) {
  const int fd = openFolderByPath(path);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    error = lastError();
    if (fd >= 0) close(fd);
    return nullptr;
  }
  auto folder = std::make_shared<Folder>();
  folder->path_ = path;
  folder->volume_ = static_cast<uint64_t>(status.st_dev);
  folder->index_ = static_cast<uint64_t>(status.st_ino);
  const FolderCache::Lock hold;
  folder->handle_ = fd;
  FolderCache::makeIdle(*folder);
  return folder;
}

std::shared_ptr<Folder> Folder::openChild(const std::shared_ptr<Folder>& parent,
                                          const std::string& name, const FileIdentity& expected,
                                          std::error_code& error) {
  const Hold held(*parent);
  if (!held.held()) {
    error = held.error();
    return nullptr;
  }
  const int fd = openChildFolder(descriptorOf(*parent), name.c_str());
  if (fd < 0) {
    error = folderOpenError();
    return nullptr;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !isFile(status, expected)) {
    error = Failure::kSwappedFile;
    close(fd);
    return nullptr;
  }
  // No path of its own: it is opened again from its parent, and a path a
  // level would cost a deep tree memory by the square of its depth.
  auto folder = std::make_shared<Folder>();
  folder->parent_ = parent;
  folder->name_ = name;
  folder->volume_ = expected.volume;
  folder->index_ = expected.index;
  const FolderCache::Lock hold;
  folder->handle_ = fd;
  FolderCache::makeIdle(*folder);
  return folder;
}

std::error_code Folder::list(std::vector<FolderEntry>* entries) const {
  std::error_code error;
  const Hold held(*this);
  if (!held.held()) {
    return held.error();
  }
  const int fd = duplicateOf(descriptorOf(*this));
  if (fd < 0) {
    return lastError();
  }
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    error = lastError();
    close(fd);
    return error;
  }
  // The duplicate shares its offset with the folder's own descriptor.
  rewinddir(folder);
  entries->clear();
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries->push_back({entry->d_name, kindOfEntry(entry)});
    }
    errno = 0;
  }
  const int failed = errno;
  closedir(folder);
  return failed != 0 ? systemError(failed) : std::error_code();
}

std::error_code Folder::identify(const std::string& name, FileIdentity* identity) const {
  std::error_code error;
  const Hold held(*this);
  if (!held.held()) {
    return held.error();
  }
  struct stat status;
  if (fstatat(descriptorOf(*this), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  describe(status, identity);
  return {};
}

namespace {

// Reads the decimal number that begins at name[*at] into *number and
// steps past it; false if there is none there or it does not fit.
bool readNumber(const std::string& name, size_t* at, unsigned long long* number) {
  const size_t first = *at;
  *number = 0;
  while (*at < name.size() && name[*at] >= '0' && name[*at] <= '9') {
    const unsigned digit = static_cast<unsigned>(name[(*at)++] - '0');
    if (*number > (ULLONG_MAX - digit) / 10) return false;
    *number = *number * 10 + digit;
  }
  return *at > first;
}

}  // namespace

bool Folder::removeLeftSpool(const std::string& name) const {
  // Exactly our hidden name: the prefix, a process number, '-', a number;
  // for a spool named to be exchanged with the file it replaces, '-' and
  // the spool's own file number, '-' and the replaced file's (spool.h).
  const size_t prefix = std::strlen(kSpoolPrefix);
  if (name.compare(0, prefix, kSpoolPrefix) != 0) return false;
  size_t at = prefix;
  unsigned long long numbers[4] = {};
  int count = 0;
  for (;;) {
    if (count == 4 || !readNumber(name, &at, &numbers[count++])) return false;
    if (at == name.size()) break;
    if (name[at++] != '-') return false;
  }
  if ((count != 2 && count != 4) || numbers[0] >= 100000000) return false;
  const long process = static_cast<long>(numbers[0]);
  // Ours, a plain file, and its run gone from this machine.
  const Hold held(*this);
  if (!held.held()) return false;
  struct stat status;
  if (process <= 0 || process == static_cast<long>(getpid()) ||
      fstatat(descriptorOf(*this), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    return false;
  }
  if (kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH) return false;
  // A spool named for an exchange is removed only while it holds the new
  // text (its own number: the exchange not made yet, or undone) or the
  // old text (the replaced file's number: exchanged, so that the new text
  // already stands under the world's name, and the old text is no loss).
  // Anything else was swapped in under the world's name by someone else
  // in the instant before the exchange, and a kill kept the run from
  // putting it back: theirs, and left where it is.
  const auto number = static_cast<unsigned long long>(status.st_ino);
  if (count == 4 && number != numbers[2] && number != numbers[3]) return false;
  // A run in another process namespace, or on another machine that shares
  // the folder, is no process here: a live run holds its spool's lock, so
  // only one whose lock this can take is removed, the lock held until the
  // name is gone. One that cannot be opened or locked is left.
  // Open for writing where it may be, as NFS locks a file only so; a spool
  // that took over the mode of a file its owner may not write or read is
  // opened as it allows.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  for (const int access : {O_RDWR, O_RDONLY, O_WRONLY}) {
    fd = openIn(descriptorOf(*this), name.c_str(), access | kFlags);
    if (fd >= 0 || errno != EACCES) break;
  }
  if (fd < 0) return false;
  struct stat open;
  bool removed = false;
  if (fstat(fd, &open) == 0 && open.st_dev == status.st_dev && open.st_ino == status.st_ino &&
      flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(descriptorOf(*this), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      open.st_dev == status.st_dev && open.st_ino == status.st_ino) {
    removed = unlinkat(descriptorOf(*this), name.c_str(), 0) == 0;
  }
  close(fd);
  return removed;
}

std::error_code Folder::linkOver(const Folder& from, const std::string& fromName,
                                 const FileIdentity& converted, const std::string& name,
                                 const FileIdentity& old) const {
  std::error_code error;
  const Hold heldHere(*this), heldFrom(from);
  if (!heldHere.held() || !heldFrom.held()) {
    return heldHere.held() ? heldFrom.error() : heldHere.error();
  }
  const int here = descriptorOf(*this);
  struct stat status;
  if (fstatat(here, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !isFile(status, old)) {
    return Failure::kSwappedFile;
  }
  // Linked by name, then checked: what got the hidden name must be the
  // converted file, whatever was put under `fromName` meanwhile.
  Leftover leftover;
  if (!linkUnderHiddenName(descriptorOf(from), fromName.c_str(), here, &leftover)) {
    return lastError();
  }
  const StopGate hold;
  if (fstatat(here, leftover.name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !isFile(status, converted)) {
    error = Failure::kSwappedFile;
  } else if (renameat(here, leftover.name, here, name.c_str()) != 0) {
    error = lastError();
  } else {
    forgetLeftover(&leftover);
    return {};
  }
  removeLeftover(&leftover);
  return error;
}

std::error_code openNamedFile(const char* path, std::shared_ptr<Folder>* folder,
                              std::string* name) {
  std::string target;
  if (followLinks(path, &target) != Target::kRegularFile) return Failure::kNotRegularFile;
  std::error_code error;
  *folder = Folder::open(folderOf(target), error);
  *name = lastNameOf(target);
  return error;
}

int openFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > 1 << 20) {
    return 1 << 20;
  }
  return static_cast<int>(limit.rlim_cur);
}

std::error_code identify(const std::string& path, bool followLinks, FileIdentity* identity) {
  struct stat status;
  if ((followLinks ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0) {
    return lastError();
  }
  describe(status, identity);
  return {};
}

std::error_code identifyStandardInput(FileIdentity* identity) {
  struct stat status;
  if (fstat(STDIN_FILENO, &status) != 0) {
    return lastError();
  }
  describe(status, identity);
  return {};
}

bool isNoSuchFile(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

int standardErrorColumns() {
  if (isatty(STDERR_FILENO) != 1) return 0;
  // A terminal that will not tell its width gets the usual one.
#ifdef TIOCGWINSZ
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

char pathSeparator() { return '/'; }

bool localeIsUtf8() {
  // Spelt UTF-8 by glibc and the BSDs, utf8 by some others.
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0 ||
          std::strcmp(codeset, "UTF8") == 0 || std::strcmp(codeset, "utf-8") == 0);
}

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int processorCount() {
#if VRML_HAVE_SCHED_GETAFFINITY
  // Those the process may run on (taskset, a container's processors), as
  // nproc counts them, not all that are online.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return CPU_COUNT(&allowed);
  }
#endif
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(count);
}

}  // namespace platform
