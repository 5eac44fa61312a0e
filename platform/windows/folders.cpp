// Windows: folders, file identity, the console, for a run over many files.
#include "platform/platform.h"

#include <thread>
#include <utility>

#include "platform/windows/support.h"

namespace platform {

namespace {

FileKind kindOf(DWORD attributes) {
  // A reparse point (a symbolic link or a junction) is a link, whatever it leads to.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kFolder;
  return FileKind::kRegular;
}

void describe(const BY_HANDLE_FILE_INFORMATION& information, DWORD type, FileIdentity* identity) {
  identity->volume = information.dwVolumeSerialNumber;
  identity->index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  identity->links = information.nNumberOfLinks;
  identity->kind = type == FILE_TYPE_DISK ? kindOf(information.dwFileAttributes) : FileKind::kOther;
  identity->size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

// Opens a folder by `path` and keeps it open, shared with readers and
// writers but not with a rename or removal: while a run holds it, nobody
// can put another folder or a junction in its place.
HANDLE holdFolder(const std::wstring& path, bool followLinks) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The entries of the folder `path`, without "." and "..", in no order;
// false with error set when it cannot be read.
bool listFolder(const std::string& path, std::vector<FolderEntry>* entries,
                std::error_code& error) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(platform::widen((path + "/*").c_str()).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = lastError();
    return false;
  }
  entries->clear();
  do {
    const std::string name = platform::narrow(found.cFileName);
    if (name != "." && name != "..") entries->push_back({name, kindOf(found.dwFileAttributes)});
  } while (FindNextFileW(search, &found) != 0);
  const DWORD last = GetLastError();
  FindClose(search);
  if (last == ERROR_NO_MORE_FILES) return true;
  error = systemError(static_cast<int>(last));
  return false;
}

}  // namespace

// Folders stay open while they live: nothing to open again.
std::error_code Folder::take(const Folder*) const { return {}; }
void Folder::letGo() const {}

Folder::~Folder() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // The folders above that only this one kept go one after the other,
  // not each from its child's destructor.
  std::shared_ptr<Folder> above = std::move(parent_);
  while (above != nullptr && above.use_count() == 1) {
    std::shared_ptr<Folder> next = std::move(above->parent_);
    above = std::move(next);
  }
}

std::shared_ptr<Folder> Folder::open(const std::string& path, std::error_code& error) {
  const HANDLE handle = holdFolder(widen(path.c_str()), true);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastError();
    return nullptr;
  }
  auto folder = std::make_shared<Folder>();
  folder->handle_ = reinterpret_cast<intptr_t>(handle);
  folder->path_ = path;
  return folder;
}

std::shared_ptr<Folder> Folder::openChild(const std::shared_ptr<Folder>& parent,
                                          const std::string& name, const FileIdentity& expected,
                                          std::error_code& error) {
  const std::string path = parent->path_ + "/" + name;
  const HANDLE handle = holdFolder(widen(path.c_str()), false);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastError();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information;
  FileIdentity found;
  if (!GetFileInformationByHandle(handle, &information)) {
    error = lastError();
    CloseHandle(handle);
    return nullptr;
  }
  describe(information, GetFileType(handle), &found);
  // A junction or a link where the walk saw a folder, or another folder.
  if (found.kind != FileKind::kFolder || found.volume != expected.volume ||
      found.index != expected.index) {
    error = Failure::kSwappedFile;
    CloseHandle(handle);
    return nullptr;
  }
  auto folder = std::make_shared<Folder>();
  folder->handle_ = reinterpret_cast<intptr_t>(handle);
  folder->path_ = path;
  folder->parent_ = parent;
  return folder;
}

std::error_code Folder::list(std::vector<FolderEntry>* entries) const {
  std::error_code error;
  if (!listFolder(path_, entries, error)) return error;
  return {};
}

namespace {

// Whether the calls that take a path would reach another entry than `name`,
// found in a folder's listing, or none: they drop a dot or a space at a
// name's end, and take a backslash for a separator. Such names are made by
// other systems sharing the volume.
bool takenForAnother(const std::string& name) {
  if (name == "." || name == ".." || name.empty()) return false;
  const char last = name.back();
  return last == '.' || last == ' ' || name.find('\\') != std::string::npos;
}

}  // namespace

std::error_code Folder::identify(const std::string& name, FileIdentity* identity) const {
  // Not looked up at all: the lookup would find another file, or tell that
  // the name is gone, and the entry would pass without a word.
  if (takenForAnother(name)) return Failure::kNameNotOpenable;
  return platform::identify(name == "." ? path_ : path_ + "/" + name, false, identity);
}

bool Folder::removeLeftSpool(const std::string&) const {
  // Spools here go with their handle, however the process ends.
  return false;
}

std::error_code Folder::linkOver(const Folder&, const std::string&, const FileIdentity&,
                                 const std::string&, const FileIdentity&) const {
  return systemError(ERROR_NOT_SUPPORTED);
}

std::error_code openNamedFile(const char* path, std::shared_ptr<Folder>* folder,
                              std::string* name) {
  std::wstring target;
  if (findTarget(widen(path), &target) != Target::kRegularFile) return Failure::kNotRegularFile;
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring folderPath = slash == std::wstring::npos ? L"." : target.substr(0, slash);
  *name = narrow(target.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
  std::error_code error;
  *folder = Folder::open(narrow(folderPath.c_str()), error);
  return error;
}

int openFileLimit() {
  // Handles are limited by memory alone; the C library's descriptors are
  // not used for files.
  return 1 << 16;
}

std::error_code identify(const std::string& path, bool followLinks, FileIdentity* identity) {
  // Backup semantics open folders too; only reading the attributes is asked.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = CreateFileW(platform::widen(path.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  const DWORD type = GetFileType(handle);
  const std::error_code error = known ? std::error_code() : lastError();
  CloseHandle(handle);
  if (!known) return error;
  describe(information, type, identity);
  return {};
}

std::error_code identifyStandardInput(FileIdentity* identity) {
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION information;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetFileInformationByHandle(handle, &information) == 0) {
    return lastError();
  }
  describe(information, GetFileType(handle), identity);
  return {};
}

bool isNoSuchFile(const std::error_code& error) {
  return error == systemError(ERROR_FILE_NOT_FOUND) || error == systemError(ERROR_PATH_NOT_FOUND);
}

int standardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO console;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &console) == 0) return 0;
  const int columns = console.srWindow.Right - console.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

char pathSeparator() { return '\\'; }

bool localeIsUtf8() { return true; }

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int processorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}

}  // namespace platform
