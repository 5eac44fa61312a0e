// POSIX: the folders, links and names of a converted copy of a tree (-o),
// each made through the handle of the folder that holds it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/access.h"
#include "platform/posix/files.h"

namespace platform {
namespace {

int descriptorOf(const Folder& folder) { return static_cast<int>(folder.handle()); }

// Holds both folders open, so that their handles may be used; false with
// error set when either cannot be opened again.
std::error_code holdBoth(const Folder& a, Folder::Hold* heldA, const Folder& b,
                         Folder::Hold* heldB) {
  std::error_code error;
  *heldA = Folder::Hold(a);
  if (!heldA->held()) {
    return heldA->error();
  }
  *heldB = Folder::Hold(b);
  if (!heldB->held()) {
    return heldB->error();
  }
  return {};
}

bool isFile(const struct stat& status, const FileIdentity& expected) {
  return static_cast<uint64_t>(status.st_dev) == expected.volume &&
         static_cast<uint64_t>(status.st_ino) == expected.index;
}

FileIdentity identityOf(const struct stat& status) {
  FileIdentity identity;
  identity.volume = static_cast<uint64_t>(status.st_dev);
  identity.index = static_cast<uint64_t>(status.st_ino);
  identity.links = static_cast<uint64_t>(status.st_nlink);
  identity.kind = S_ISDIR(status.st_mode)   ? FileKind::kFolder
                  : S_ISREG(status.st_mode) ? FileKind::kRegular
                  : S_ISLNK(status.st_mode) ? FileKind::kLink
                                            : FileKind::kOther;
  return identity;
}

// The text of the link `name` of the folder `folderFd`, whose lstat said
// `size` bytes; false with errno set.
bool readLink(int folderFd, const char* name, off_t size, std::string* text) {
  text->assign(static_cast<size_t>(size > 0 ? size : 255) + 1, '\0');
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t got = readlinkat(folderFd, name, &(*text)[0], text->size());
    if (got < 0) return false;
    if (static_cast<size_t>(got) < text->size()) {
      text->resize(static_cast<size_t>(got));
      return true;
    }
    text->assign(text->size() * 2, '\0');  // grown meanwhile
  }
  errno = ENAMETOOLONG;
  return false;
}

}  // namespace

bool copiesTrees() { return true; }

bool copiesLinks() { return true; }

std::shared_ptr<Folder> makeFolder(const std::string& path, std::error_code& error) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    error = lastError();
    return nullptr;
  }
  return Folder::open(path, error);
}

std::error_code folderChain(const std::string& path, std::vector<FileIdentity>* chain) {
  chain->clear();
  struct stat status;
  std::string at;
  if (stat(path.c_str(), &status) == 0) {
    at = S_ISDIR(status.st_mode) ? path : folderOf(path);
  } else if (errno == ENOENT) {
    // A folder still to be made: where it would be (a slash at the end of
    // its name names the same folder).
    std::string named = path;
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    at = folderOf(named);
  } else {
    return lastError();
  }
  // ".." by ".." from the folder itself, whatever names lead there, until
  // the root, which is its own parent.
  for (int depth = 0; depth < 4096; ++depth) {
    if (stat(at.c_str(), &status) != 0) {
      return lastError();
    }
    const FileIdentity identity = identityOf(status);
    if (!chain->empty() && chain->back().volume == identity.volume &&
        chain->back().index == identity.index) {
      return {};
    }
    chain->push_back(identity);
    at += "/..";
  }
  return systemError(ELOOP);
}

std::shared_ptr<Folder> makeChildFolder(const std::shared_ptr<Folder>& parent,
                                        const std::string& name, std::error_code& error) {
  const Folder::Hold held(*parent);
  if (!held.held()) {
    error = held.error();
    return nullptr;
  }
  const int parentFd = descriptorOf(*parent);
  // Only this process may use it until its contents are in and it gets
  // the original's mode.
  if (mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    error = lastError();
    return nullptr;
  }
  struct stat status;
  if (fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    error = lastError();
    return nullptr;
  }
  if (!S_ISDIR(status.st_mode)) {
    error = Failure::kOtherInCopy;
    return nullptr;
  }
  return Folder::openChild(parent, name, identityOf(status), error);
}

std::error_code folderTimes(const Folder& folder, FileTimes* times) {
  std::error_code error;
  const Folder::Hold held(folder);
  if (!held.held()) {
    return held.error();
  }
  struct stat status;
  if (fstat(descriptorOf(folder), &status) != 0) {
    return lastError();
  }
  *times = timesOf(status);
  return {};
}

std::error_code copyFolderAccess(const Folder& original, const FileTimes& times,
                                 const Folder& copy) {
  Folder::Hold heldFrom, heldTo;
  if (const std::error_code error = holdBoth(original, &heldFrom, copy, &heldTo)) return error;
  const int fromFd = descriptorOf(original);
  const int toFd = descriptorOf(copy);
  struct stat from;
  struct stat to;
  std::string note;
  if (fstat(fromFd, &from) != 0 || fstat(toFd, &to) != 0 ||
      !takeOverAccess(fromFd, from, toFd, to, &note)) {
    return lastError();
  }
  const TimePair pair = timespecsOf(times);
  const timespec* both = pair.both;
  if (futimens(toFd, both) != 0) {
    return lastError();
  }
  return {};
}

std::error_code setFolderMode(const Folder& copy, uint32_t mode, bool hasMode,
                              const FileTimes* times) {
  const Folder::Hold held(copy);
  if (!held.held()) return held.error();
  if (!hasMode) mode = 0777 & ~static_cast<uint32_t>(processUmask());
  const int fd = descriptorOf(copy);
  if (fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0) return lastError();
  if (times == nullptr) return {};
  const TimePair pair = timespecsOf(*times);
  const timespec* both = pair.both;
  if (futimens(fd, both) != 0) return lastError();
  return {};
}

namespace {

// After a symbolic link could not be made as `name` in `toFd` for
// `error`: nothing to do (*same) where a link with that very text is
// there already, kOtherInCopy where anything else is.
std::error_code linkThereAlready(int toFd, const std::string& name, const std::string& text,
                                 int error, bool* same) {
  if (error != EEXIST) return systemError(error);
  struct stat there;
  std::string thereText;
  if (fstatat(toFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode) &&
      readLink(toFd, name.c_str(), there.st_size, &thereText) && thereText == text) {
    *same = true;
    return {};
  }
  return Failure::kOtherInCopy;
}

}  // namespace

std::error_code makeLink(const Folder& to, const std::string& name, const std::string& text,
                         const FileTimes* times, bool* same) {
  *same = false;
  const Folder::Hold held(to);
  if (!held.held()) return held.error();
  const int toFd = descriptorOf(to);
  if (symlinkat(text.c_str(), toFd, name.c_str()) == 0) {
    if (times == nullptr) return {};
    const TimePair pair = timespecsOf(*times);
    const timespec* both = pair.both;
    return utimensat(toFd, name.c_str(), both, AT_SYMLINK_NOFOLLOW) == 0 ? std::error_code()
                                                                         : lastError();
  }
  return linkThereAlready(toFd, name, text, errno, same);
}

std::error_code copyLink(const Folder& from, const std::string& fromName,
                         const FileIdentity& expected, const Folder& to, const std::string& name,
                         bool* same) {
  *same = false;
  Folder::Hold heldFrom, heldTo;
  if (const std::error_code error = holdBoth(from, &heldFrom, to, &heldTo)) return error;
  const int fromFd = descriptorOf(from);
  const int toFd = descriptorOf(to);
  struct stat link;
  std::string text;
  if (fstatat(fromFd, fromName.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  if (!S_ISLNK(link.st_mode) || !isFile(link, expected)) {
    return Failure::kSwappedFile;
  }
  if (!readLink(fromFd, fromName.c_str(), link.st_size, &text)) {
    return lastError();
  }
  if (symlinkat(text.c_str(), toFd, name.c_str()) != 0) {
    return linkThereAlready(toFd, name, text, errno, same);
  }
  // A link's own owner and times, as cp -a keeps them; its mode means nothing.
  if (geteuid() == 0 &&
      fchownat(toFd, name.c_str(), link.st_uid, link.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
    // Kept as ours: nothing more is lost than the owner's name on a link.
  }
  const timespec both[2] = {link.st_atim, link.st_mtim};
  if (utimensat(toFd, name.c_str(), both, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  return {};
}

std::error_code linkNew(const Folder& from, const std::string& fromName,
                        const FileIdentity& expected, const Folder& to, const std::string& name,
                        bool* same) {
  *same = false;
  Folder::Hold heldFrom, heldTo;
  if (const std::error_code error = holdBoth(from, &heldFrom, to, &heldTo)) return error;
  const int fromFd = descriptorOf(from);
  const int toFd = descriptorOf(to);
  struct stat status;
  if (fstatat(fromFd, fromName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode) || !isFile(status, expected)) {
    return Failure::kSwappedFile;
  }
  if (linkat(fromFd, fromName.c_str(), toFd, name.c_str(), 0) != 0) {
    if (errno != EEXIST) {
      return lastError();
    }
    if (fstatat(toFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && isFile(status, expected)) {
      *same = true;
      return {};
    }
    return Failure::kOtherInCopy;
  }
  // Linked by name, then checked: the new name must be the file the first
  // name was given, whatever was put under that name meanwhile.
  if (fstatat(toFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !isFile(status, expected)) {
    unlinkat(toFd, name.c_str(), 0);
    return Failure::kSwappedFile;
  }
  return {};
}

}  // namespace platform
