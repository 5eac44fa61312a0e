// Windows: the folders and names of a converted copy of a tree (-o). Each
// folder of the copy is made with CreateDirectoryW inside its parent, which
// is held open (and so cannot be renamed) as long as anything below it is,
// and is then opened with backup semantics, never through a reparse point;
// its times and attributes are set through its handle. Reparse points
// (symbolic links, junctions) are not made again: making a symbolic link
// needs a privilege most users have not, so the walk passes them over as
// special files (copiesLinks()).
#include "platform/platform.h"
#include "platform/windows/support.h"

namespace platform {
namespace {

constexpr DWORD kAllShares = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a copy keeps of its original.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

HANDLE handleOf(const Folder& folder) { return reinterpret_cast<HANDLE>(folder.handle()); }

std::wstring entryPath(const Folder& folder, const std::string& name) {
  return widen((folder.path() + "/" + name).c_str());
}

uint64_t indexOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

// The entry itself at `path`, never what a reparse point leads to; false
// with error set when it cannot be looked at.
bool lookAtEntry(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* information,
                 std::error_code& error) {
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kAllShares, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastError();
    return false;
  }
  const bool known = GetFileInformationByHandle(handle, information) != 0;
  if (!known) error = lastError();
  CloseHandle(handle);
  return known;
}

// Whether `information` is of a plain file (no folder, no reparse point)
// that is `expected`.
bool isFile(const BY_HANDLE_FILE_INFORMATION& information, const FileIdentity& expected) {
  return (information.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         information.dwVolumeSerialNumber == expected.volume && indexOf(information) == expected.index;
}

// The folder part of `path`, as given: "." for a bare name.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// The folder that holds `path` (a folder itself), or `path` again at the root.
std::wstring folderAbove(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return path;
  std::wstring up = path.substr(0, slash);
  if (!up.empty() && up.back() == L':') up += L'\\';  // "C:" is the root "C:\"
  return up;
}

// Where `path` is, by the names the system gives the folder it opens
// (links and junctions followed): "\\?\C:\...".
bool finalPathOf(const std::string& path, std::wstring* final, std::error_code& error) {
  const HANDLE handle = CreateFileW(widen(path.c_str()).c_str(), FILE_READ_ATTRIBUTES, kAllShares,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastError();
    return false;
  }
  const DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  final->assign(length, L'\0');
  const DWORD filled =
      length == 0 ? 0 : GetFinalPathNameByHandleW(handle, &(*final)[0], length, FILE_NAME_NORMALIZED);
  if (filled == 0 || filled >= length) error = lastError();
  CloseHandle(handle);
  if (filled == 0 || filled >= length) return false;
  final->resize(filled);
  return true;
}

}  // namespace

bool copiesTrees() { return true; }

bool copiesLinks() { return false; }

std::shared_ptr<Folder> makeFolder(const std::string& path, std::error_code& error) {
  if (!CreateDirectoryW(widen(path.c_str()).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    error = lastError();
    return nullptr;
  }
  return Folder::open(path, error);
}

std::error_code folderChain(const std::string& path, std::vector<FileIdentity>* chain) {
  chain->clear();
  FileIdentity identity;
  std::string at = path;
  std::error_code error = identify(path, true, &identity);
  if (!error) {
    if (identity.kind != FileKind::kFolder) at = folderOf(path);
  } else if (isNoSuchFile(error)) {
    // A folder still to be made: where it would be (a separator at the end
    // of its name names the same folder).
    std::string named = path;
    while (named.size() > 1 && (named.back() == '/' || named.back() == '\\')) named.pop_back();
    at = folderOf(named);
  } else {
    return error;
  }
  error.clear();
  std::wstring folder;
  if (!finalPathOf(at, &folder, error)) return error;
  // From the folder itself up to the root of its volume, by the names the
  // system found for it, whatever names led there.
  for (int depth = 0; depth < 4096; ++depth) {
    if ((error = identify(narrow(folder.c_str()), true, &identity))) {
      // Above what may be looked at: the top.
      return chain->empty() ? error : std::error_code();
    }
    chain->push_back(identity);
    const std::wstring up = folderAbove(folder);
    if (up == folder || up.size() <= 4) return {};  // "\\?\" is no folder
    folder = up;
  }
  return systemError(ERROR_CANT_RESOLVE_FILENAME);
}

std::shared_ptr<Folder> makeChildFolder(const std::shared_ptr<Folder>& parent,
                                        const std::string& name, std::error_code& error) {
  if (!CreateDirectoryW(entryPath(*parent, name).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    error = lastError();
    return nullptr;
  }
  FileIdentity identity;
  if ((error = parent->identify(name, &identity))) return nullptr;
  if (identity.kind != FileKind::kFolder) {
    error = Failure::kOtherInCopy;
    return nullptr;
  }
  return Folder::openChild(parent, name, identity, error);
}

std::error_code folderTimes(const Folder& folder, FileTimes* times) {
  FILETIME accessed, modified;
  if (!GetFileTime(handleOf(folder), nullptr, &accessed, &modified)) {
    return lastError();
  }
  times->accessed = static_cast<int64_t>(static_cast<uint64_t>(accessed.dwHighDateTime) << 32 |
                                         accessed.dwLowDateTime);
  times->modified = static_cast<int64_t>(static_cast<uint64_t>(modified.dwHighDateTime) << 32 |
                                         modified.dwLowDateTime);
  return {};
}

std::error_code copyFolderAccess(const Folder& original, const FileTimes& times,
                                 const Folder& copy) {
  std::error_code error;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handleOf(original), &information)) {
    return lastError();
  }
  // The copy's own handle may only list and look; one more to the same
  // folder, by the handle and not by a name, may set its attributes.
  const HANDLE writable =
      ReOpenFile(handleOf(copy), FILE_WRITE_ATTRIBUTES, kAllShares, FILE_FLAG_BACKUP_SEMANTICS);
  if (writable == INVALID_HANDLE_VALUE) {
    return lastError();
  }
  FILE_BASIC_INFO basic{};
  basic.LastAccessTime.QuadPart = times.accessed;
  basic.LastWriteTime.QuadPart = times.modified;
  basic.FileAttributes = information.dwFileAttributes & kKeptAttributes;  // 0: as it is
  const bool set = SetFileInformationByHandle(writable, FileBasicInfo, &basic, sizeof basic) != 0;
  if (!set) error = lastError();
  CloseHandle(writable);
  return error;
}

std::error_code makeLink(const Folder&, const std::string&, const std::string&, const FileTimes*,
                         bool*) {
  // Bundles are read only where libarchive is, which this build is not.
  return systemError(ERROR_NOT_SUPPORTED);
}

std::error_code setFolderMode(const Folder&, uint32_t, bool, const FileTimes*) {
  // Bundles are read only where libarchive is, which this build is not.
  return systemError(ERROR_NOT_SUPPORTED);
}

std::error_code copyLink(const Folder&, const std::string&, const FileIdentity&, const Folder&,
                         const std::string&, bool*) {
  // Never asked: copiesLinks() is false, and the walk passes links over.
  return systemError(ERROR_NOT_SUPPORTED);
}

std::error_code linkNew(const Folder& from, const std::string& fromName,
                        const FileIdentity& expected, const Folder& to, const std::string& name,
                        bool* same) {
  std::error_code error;
  *same = false;
  const std::wstring existing = entryPath(from, fromName), made = entryPath(to, name);
  BY_HANDLE_FILE_INFORMATION information;
  if (!lookAtEntry(existing, &information, error) || !isFile(information, expected)) {
    return Failure::kSwappedFile;
  }
  if (!CreateHardLinkW(made.c_str(), existing.c_str(), nullptr)) {
    const DWORD failure = GetLastError();
    if (failure != ERROR_ALREADY_EXISTS && failure != ERROR_FILE_EXISTS) {
      return systemError(static_cast<int>(failure));
    }
    if (lookAtEntry(made, &information, error) && isFile(information, expected)) {
      *same = true;
      return {};
    }
    return Failure::kOtherInCopy;
  }
  // Linked by name, then checked: the new name must be the file the first
  // name was given, whatever was put under that name meanwhile.
  if (!lookAtEntry(made, &information, error) || !isFile(information, expected)) {
    DeleteFileW(made.c_str());
    return Failure::kSwappedFile;
  }
  return {};
}

}  // namespace platform
