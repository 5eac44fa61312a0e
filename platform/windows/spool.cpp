// Windows: where an output path leads, and the spool files.
#include <atomic>

#include "platform/windows/support.h"

namespace platform {
namespace {

constexpr DWORD kAllShares = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Calls `get(buffer, size)` that answers the length it needs, then fills.
template <typename Get>
bool fetchPath(std::wstring* path, Get get) {
  const DWORD length = get(nullptr, 0);
  if (length == 0) return false;
  path->assign(length, L'\0');
  const DWORD filled = get(&(*path)[0], length);
  if (filled == 0 || filled >= length) return false;
  path->resize(filled);
  return true;
}

}  // namespace

bool fullPathOf(const std::wstring& path, std::wstring* full) {
  return fetchPath(full, [&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
}

Target findTarget(const std::wstring& path, std::wstring* target) {
  const HANDLE probe = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kAllShares, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return Target::kOther;
    return fullPathOf(path, target) ? Target::kNewFile : Target::kOther;
  }
  BY_HANDLE_FILE_INFORMATION information;
  Target found = Target::kOther;
  if (GetFileType(probe) == FILE_TYPE_DISK && GetFileInformationByHandle(probe, &information) &&
      !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      fetchPath(target, [&](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(probe, buffer, size, FILE_NAME_NORMALIZED);
      })) {
    // \\?\C:\... names the same file as C:\..., which is what a user reads.
    if (target->compare(0, 4, L"\\\\?\\") == 0 && target->size() > 6 && (*target)[5] == L':') {
      target->erase(0, 4);
    }
    found = Target::kRegularFile;
  }
  CloseHandle(probe);
  return found;
}

bool markForDeletion(Spool* spool, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked;
  if (!SetFileInformationByHandle(spool->handle, FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    return false;
  }
  spool->marked = marked;
  return true;
}

bool createSpool(const std::wstring& folder, bool temporary, Spool* spool, std::error_code& error) {
  static std::atomic<unsigned> nextNumber{0};
  // A temporary spool is deleted on close from the start; one that may
  // become the output gets a mark that can be taken away again.
  const DWORD flags =
      temporary ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL;
  std::wstring prefix = folder;
  if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/') prefix += L'\\';
  // In the temporary folder the name need not be hidden.
  prefix += widen(temporary ? kSpoolPrefix + 1 : kSpoolPrefix);
  prefix += std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int tries = 0; tries < 100; ++tries) {
    spool->path = prefix + std::to_wstring(nextNumber++);
    // Held so that Ctrl-C never falls between the file and its mark.
    const StopGate hold;
    spool->handle = CreateFileW(spool->path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                nullptr, CREATE_NEW, flags, nullptr);
    if (spool->handle == INVALID_HANDLE_VALUE) {
      error = lastError();
      if (error == systemError(ERROR_FILE_EXISTS)) continue;
      return false;
    }
    spool->marked = temporary;
    if (temporary || markForDeletion(spool, true)) return true;
    error = lastError();
    closeSpool(spool);
    return false;
  }
  return false;
}

bool createTemporarySpool(Spool* spool, std::error_code& error) {
  std::wstring folder;
  if (!fetchPath(&folder, [](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); })) {
    error = lastError();
    return false;
  }
  return createSpool(folder, true, spool, error);
}

void closeSpool(Spool* spool) {
  if (spool->handle == INVALID_HANDLE_VALUE) return;
  // The spool's bytes were all written, or are not wanted: whatever closing
  // it says changes nothing. One that lost its mark is removed by name,
  // unless it has become the output.
  CloseHandle(spool->handle);
  spool->handle = INVALID_HANDLE_VALUE;
  if (!spool->marked && !spool->path.empty()) DeleteFileW(spool->path.c_str());
  spool->marked = false;
}

}  // namespace platform
