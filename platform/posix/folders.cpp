#include "platform/platform.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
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

}  // namespace

bool identify(const std::string& path, bool followLinks, FileIdentity* identity, int* error) {
  struct stat status;
  if ((followLinks ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0) {
    *error = errno;
    return false;
  }
  identity->volume = static_cast<uint64_t>(status.st_dev);
  identity->index = static_cast<uint64_t>(status.st_ino);
  identity->links = static_cast<uint64_t>(status.st_nlink);
  identity->kind = kindOf(status.st_mode);
  return true;
}

bool isNoSuchFile(int error) { return error == ENOENT; }

bool listFolder(const std::string& path, std::vector<FolderEntry>* entries, int* error) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    *error = errno;
    return false;
  }
  entries->clear();
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries->push_back({entry->d_name, kindOfEntry(entry)});
    }
    errno = 0;
  }
  *error = errno;
  closedir(folder);
  return *error == 0;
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

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int processorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(count);
}

}  // namespace platform
