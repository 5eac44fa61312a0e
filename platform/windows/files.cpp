// Windows: the process's start, Ctrl-C, text conversions, and the input.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/platform.h"
#include "platform/windows/support.h"

namespace platform {
namespace {

// Taken by the console handler and never given back: after it, no spool
// takes an output's name. An SRW lock, because the handler runs on a
// thread of its own, where waiting is allowed.
SRWLOCK gate = SRWLOCK_INIT;

// Spools are marked for deletion while they are written, so ending the
// process removes them all; the gate makes sure none is in the middle of
// becoming an output. Ends as the default handler would, with the status
// of a program stopped by Ctrl-C.
// A stop that a run over many files asked to defer: Ctrl-C and Ctrl-Break
// only; closing the console, logoff and shutdown end the process at once.
volatile LONG deferring = 0;
volatile LONG deferred = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && deferring != 0 &&
      InterlockedCompareExchange(&deferred, 1, 0) == 0) {
    return TRUE;
  }
  AcquireSRWLockExclusive(&gate);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

DWORD clampToDword(size_t length) {
  return length > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                    : static_cast<DWORD>(length);
}

}  // namespace

void deferStops() { InterlockedExchange(&deferring, 1); }

bool stopRequested() { return InterlockedCompareExchange(&deferred, 0, 0) != 0; }

void endIfStopped() {
  if (!stopRequested()) return;
  // Spools are marked for deletion: ending the process removes them.
  AcquireSRWLockExclusive(&gate);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

StopGate::StopGate() { AcquireSRWLockExclusive(&gate); }
StopGate::~StopGate() { ReleaseSRWLockExclusive(&gate); }

std::wstring widen(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length) - 1);
  return wide;
}

std::string narrow(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &bytes[0], length, nullptr, nullptr);
  bytes.resize(static_cast<size_t>(length) - 1);
  return bytes;
}

void startProcess() {
  // The text passes through the handles untouched; these make the C
  // library's streams pass every byte too, LF not made CR LF, ^Z not an end.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void pauseForTest(const char*) {}

std::error_code lastError() { return systemError(static_cast<int>(GetLastError())); }

// The system's own numbers are Win32 codes, whose text the C library's
// message for system_category does not give everywhere: FormatMessage's.
std::string errorText(const std::error_code& error) {
  if (error.category() != std::system_category()) return error.message();
  const int number = error.value();
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(number), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? narrow(text) : "error " + std::to_string(number);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

Input::~Input() { close(); }

std::error_code Input::open(const char* path) {
  close();
  // Shared with every kind of access, as a POSIX open is: in-place output
  // renames over this very file once it is closed. Backup semantics open
  // a folder too, so that it fails at the first read, as it does on POSIX.
  const HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return lastError();
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  return {};
}

std::error_code Input::open(const Folder& folder, const std::string& name,
                            const FileIdentity& expected) {
  std::error_code error;
  close();
  // The entry itself, a reparse point included, never what it leads to.
  const HANDLE handle = CreateFileW(widen((folder.path() + "/" + name).c_str()).c_str(),
                                    GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return lastError();
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    error = lastError();
  } else if (GetFileType(handle) != FILE_TYPE_DISK ||
             (information.dwFileAttributes &
              (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
             information.dwVolumeSerialNumber != expected.volume ||
             ((static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
              information.nFileIndexLow) != expected.index) {
    error = Failure::kSwappedFile;
  } else {
    handle_ = reinterpret_cast<intptr_t>(handle);
    return {};
  }
  CloseHandle(handle);
  return error;
}

ssize_t Input::read(void* input, char* buffer, size_t capacity) {
  auto* self = static_cast<Input*>(input);
  const HANDLE handle =
      self->handle_ == -1 ? GetStdHandle(STD_INPUT_HANDLE) : reinterpret_cast<HANDLE>(self->handle_);
  DWORD got = 0;
  if (ReadFile(handle, buffer, clampToDword(capacity), &got, nullptr)) return got;
  const DWORD error = GetLastError();
  // A pipe whose writer has gone has simply ended.
  if (error == ERROR_BROKEN_PIPE) return 0;
  self->error_ = systemError(static_cast<int>(error));
  return -1;
}

std::error_code Input::times(FileTimes* times) const {
  FILETIME accessed, modified;
  if (handle_ == -1 ||
      !GetFileTime(reinterpret_cast<HANDLE>(handle_), nullptr, &accessed, &modified)) {
    return handle_ == -1 ? systemError(ERROR_INVALID_HANDLE) : lastError();
  }
  times->accessed = static_cast<int64_t>(static_cast<uint64_t>(accessed.dwHighDateTime) << 32 |
                                         accessed.dwLowDateTime);
  times->modified = static_cast<int64_t>(static_cast<uint64_t>(modified.dwHighDateTime) << 32 |
                                         modified.dwLowDateTime);
  return {};
}

int64_t Input::seek(int64_t offset, int whence) {
  const HANDLE handle =
      handle_ == -1 ? GetStdHandle(STD_INPUT_HANDLE) : reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER distance, at;
  distance.QuadPart = offset;
  const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
  if (GetFileType(handle) != FILE_TYPE_DISK || !SetFilePointerEx(handle, distance, &at, method)) {
    error_ = systemError(ERROR_SEEK);
    return -1;
  }
  return at.QuadPart;
}

void Input::close() {
  // Everything was read; an error closing a file only read cannot lose data.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace platform
