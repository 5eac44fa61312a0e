#include "driver/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using FileKey = std::pair<dev_t, ino_t>;

FileKey keyOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// What the walk has met, so that nothing is taken twice. Files found in
// folders are remembered only when they have other names too: the named
// ones are known from the start, and a folder is never searched twice, so
// a file with one name cannot come round again. Memory then grows with the
// folders, not with the files.
struct Walk {
  const FileVisitor& visit;
  std::set<FileKey> namedFiles;   // every file named on the command line
  std::set<FileKey> takenFiles;   // named ones taken, and found ones with several names
  std::set<FileKey> folders;      // every folder entered
};

std::string joinPath(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

bool searchFolder(Walk* walk, int folderFd, const std::string& path);

// Takes the entry `name` of the open folder, if it is a world or a folder.
bool takeEntry(Walk* walk, int folderFd, const std::string& folderPath, const char* name,
               unsigned char type) {
  const bool world = isWorldName(name);
  if (type != DT_DIR && type != DT_UNKNOWN && !(type == DT_REG && world)) return true;
  const std::string path = joinPath(folderPath, name);
  struct stat status;
  if (fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone since the folder was read: nothing to do.
    if (errno == ENOENT) return true;
    return walk->visit({path, false, errno});
  }
  if (S_ISDIR(status.st_mode)) {
    if (!walk->folders.insert(keyOf(status)).second) return true;
    const int fd = openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return walk->visit({path, false, errno});
    return searchFolder(walk, fd, path);
  }
  if (!S_ISREG(status.st_mode) || !world) return true;
  if (walk->namedFiles.count(keyOf(status)) != 0) return true;
  if (status.st_nlink > 1 && !walk->takenFiles.insert(keyOf(status)).second) return true;
  return walk->visit({path, false, 0});
}

struct Entry {
  std::string name;
  unsigned char type;
};

// Searches the folder open as `fd` (closed here) and everything below it.
bool searchFolder(Walk* walk, int fd, const std::string& path) {
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    const int error = errno;
    close(fd);
    return walk->visit({path, false, error});
  }
  std::vector<Entry> entries;
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries.push_back({entry->d_name, entry->d_type});
    }
    errno = 0;
  }
  const int readError = errno;
  if (readError != 0) {
    closedir(folder);
    return walk->visit({path, false, readError});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  bool going = true;
  for (const Entry& entry : entries) {
    going = takeEntry(walk, dirfd(folder), path, entry.name.c_str(), entry.type);
    if (!going) break;
  }
  closedir(folder);
  return going;
}

}  // namespace

bool isWorldName(std::string_view name) {
  static constexpr std::string_view kEndings[] = {".wrl", ".wrz", ".wrl.gz", ".vrml"};
  for (std::string_view ending : kEndings) {
    if (name.size() < ending.size()) continue;
    const std::string_view end = name.substr(name.size() - ending.size());
    if (std::equal(end.begin(), end.end(), ending.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      return true;
    }
  }
  return false;
}

bool walkPaths(const std::vector<const char*>& paths, const FileVisitor& visit) {
  Walk walk{visit, {}, {}, {}};
  // Named files first, so that a search that meets one leaves it to its place.
  for (const char* path : paths) {
    struct stat status;
    if (std::strcmp(path, "-") != 0 && stat(path, &status) == 0 && !S_ISDIR(status.st_mode)) {
      walk.namedFiles.insert(keyOf(status));
    }
  }
  for (const char* path : paths) {
    if (std::strcmp(path, "-") == 0) {
      if (!visit({path, true, 0})) return false;
      continue;
    }
    struct stat status;
    if (stat(path, &status) != 0) {
      if (!visit({path, true, errno})) return false;
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      if (!walk.takenFiles.insert(keyOf(status)).second) continue;
      if (!visit({path, true, 0})) return false;
      continue;
    }
    if (!walk.folders.insert(keyOf(status)).second) continue;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (!visit({path, true, errno})) return false;
      continue;
    }
    if (!searchFolder(&walk, fd, path)) return false;
  }
  return true;
}
