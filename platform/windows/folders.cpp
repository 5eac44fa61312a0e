// Windows: folders, file identity, the console, for a run over many files.
#include "platform/platform.h"

#include <thread>

#include "platform/windows/support.h"

namespace platform {

namespace {

FileKind kindOf(DWORD attributes) {
  // A reparse point (a symbolic link or a junction) is a link, whatever it leads to.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kFolder;
  return FileKind::kRegular;
}

}  // namespace

bool identify(const std::string& path, bool followLinks, FileIdentity* identity, int* error) {
  // Backup semantics open folders too; only reading the attributes is asked.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = CreateFileW(platform::widen(path.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  const DWORD type = GetFileType(handle);
  if (!known) *error = static_cast<int>(GetLastError());
  CloseHandle(handle);
  if (!known) return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  identity->links = information.nNumberOfLinks;
  identity->kind = type == FILE_TYPE_DISK ? kindOf(information.dwFileAttributes) : FileKind::kOther;
  return true;
}

bool isNoSuchFile(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool listFolder(const std::string& path, std::vector<FolderEntry>* entries, int* error) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(platform::widen((path + "/*").c_str()).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  entries->clear();
  do {
    const std::string name = platform::narrow(found.cFileName);
    if (name != "." && name != "..") entries->push_back({name, kindOf(found.dwFileAttributes)});
  } while (FindNextFileW(search, &found) != 0);
  const DWORD last = GetLastError();
  FindClose(search);
  *error = last == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(last);
  return *error == 0;
}

int standardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO console;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &console) == 0) return 0;
  const int columns = console.srWindow.Right - console.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

char pathSeparator() { return '\\'; }

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int processorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}

}  // namespace platform
