// Windows: the Output. A named file is replaced by a spool made beside it,
// renamed over it by its handle; standard output, devices, pipes and files
// in folders we cannot write are copied to. Every spool is marked for
// deletion while it is written, so however the process ends, none stays.
#include <limits>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/support.h"

namespace platform {

struct Output::State {
  OutputMode mode = OutputMode::kStandardOutput;
  std::wstring path;    // as given
  std::wstring target;  // kReplace: the file the path leads to, or will be
  std::string narrowTarget;
  Spool spool;
  int error = 0;
};

namespace {

// Waits between tries of a replacement that another program refuses by
// holding the file open without sharing it for deletion: 2.2 s in all.
constexpr DWORD kRetryWaitsMs[] = {1, 2, 5, 10, 20, 50, 100, 200, 300, 500, 500, 500};

// Errors that say the output's folder cannot take a new file but a direct
// write might still work.
bool isFolderRefusal(int error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_WRITE_PROTECT || error == ERROR_INVALID_NAME ||
         error == ERROR_FILENAME_EXCED_RANGE;
}

bool writeAll(HANDLE file, const char* bytes, size_t length) {
  while (length > 0) {
    DWORD put = 0;
    const DWORD piece = length > std::numeric_limits<DWORD>::max()
                            ? std::numeric_limits<DWORD>::max()
                            : static_cast<DWORD>(length);
    if (!WriteFile(file, bytes, piece, &put, nullptr)) return false;
    bytes += put;
    length -= put;
  }
  return true;
}

// Copies the whole spool to `output`.
bool copySpool(HANDLE spool, HANDLE output) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(spool, start, nullptr, FILE_BEGIN)) return false;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(spool, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return false;
    }
    if (got == 0) return true;
    if (!writeAll(output, buffer.data(), got)) return false;
  }
}

OutputStatus copyToPath(Output::State* state) {
  const HANDLE output = CreateFileW(state->path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    state->error = static_cast<int>(GetLastError());
    return OutputStatus::kOpenError;
  }
  // Emptied as a file opened with "w" is; a device has nothing to empty.
  bool written = GetFileType(output) != FILE_TYPE_DISK || SetEndOfFile(output);
  written = written && copySpool(state->spool.handle, output);
  if (!written) state->error = static_cast<int>(GetLastError());
  if (!CloseHandle(output) && written) {
    state->error = static_cast<int>(GetLastError());
    written = false;
  }
  return written ? OutputStatus::kDone : OutputStatus::kWriteError;
}

// Renames the spool over the target by its handle, so the spool never needs
// a name of its own outside the gate.
bool renameSpool(Output::State* state) {
  const std::wstring& target = state->target;
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(rename->FileName, target.size());
  return SetFileInformationByHandle(state->spool.handle, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()));
}

// Gives the spool the attributes of the file it replaces; a read-only file
// is not replaced behind its owner's back.
OutputStatus takeOverAttributes(Output::State* state) {
  const DWORD old = GetFileAttributesW(state->target.c_str());
  if (old == INVALID_FILE_ATTRIBUTES) {
    state->error = static_cast<int>(GetLastError());
    return state->error == ERROR_FILE_NOT_FOUND ? OutputStatus::kDone : OutputStatus::kOpenError;
  }
  if (old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    state->error = ERROR_ACCESS_DENIED;
    return OutputStatus::kOpenError;
  }
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (basic.FileAttributes != 0 &&
      !SetFileInformationByHandle(state->spool.handle, FileBasicInfo, &basic, sizeof basic)) {
    state->error = static_cast<int>(GetLastError());
    return OutputStatus::kWriteError;
  }
  return OutputStatus::kDone;
}

OutputStatus replace(Output::State* state) {
  const OutputStatus attributes = takeOverAttributes(state);
  if (attributes != OutputStatus::kDone) return attributes;
  for (DWORD wait : kRetryWaitsMs) {
    DWORD error = 0;
    {
      const StopGate hold;
      if (markForDeletion(&state->spool, false) && renameSpool(state)) {
        state->spool.path.clear();  // that name is gone: the file is the output now
        return OutputStatus::kDone;
      }
      error = GetLastError();
      // Marked again, or removed by name when the spool is closed.
      markForDeletion(&state->spool, true);
    }
    state->error = static_cast<int>(error);
    // Another program holds the file open; it may let go in a moment.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    Sleep(wait);
  }
  return OutputStatus::kWriteError;
}

}  // namespace

Output::Output() : state_(new State) {}
Output::~Output() { discard(); }
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&&) noexcept = default;

bool Output::open(const char* path) {
  discard();
  State& state = *state_;
  state.error = 0;
  state.path = path != nullptr ? widen(path) : std::wstring();
  state.target.clear();
  state.narrowTarget.clear();
  state.mode = path == nullptr ? OutputMode::kStandardOutput : OutputMode::kCopy;
  if (path != nullptr && findTarget(state.path, &state.target) != Target::kOther) {
    state.narrowTarget = narrow(state.target.c_str());
    const size_t slash = state.target.find_last_of(L"\\/");
    const std::wstring folder = state.target.substr(0, slash == std::wstring::npos ? 0 : slash);
    if (createSpool(folder, false, &state.spool, &state.error)) {
      state.mode = OutputMode::kReplace;
      return true;
    }
    if (!isFolderRefusal(state.error)) return false;
  }
  return createTemporarySpool(&state.spool, &state.error);
}

bool Output::write(void* output, const char* bytes, size_t length) {
  State& state = *static_cast<Output*>(output)->state_;
  if (writeAll(state.spool.handle, bytes, length)) return true;
  state.error = static_cast<int>(GetLastError());
  return false;
}

OutputStatus Output::deliver() {
  State* state = state_.get();
  OutputStatus status = OutputStatus::kDone;
  switch (state->mode) {
    case OutputMode::kStandardOutput:
      if (!copySpool(state->spool.handle, GetStdHandle(STD_OUTPUT_HANDLE))) {
        state->error = static_cast<int>(GetLastError());
        status = OutputStatus::kWriteError;
      }
      break;
    case OutputMode::kCopy:
      status = copyToPath(state);
      break;
    case OutputMode::kReplace:
      status = replace(state);
      break;
  }
  discard();
  return status;
}

void Output::discard() {
  if (state_) closeSpool(&state_->spool);
}

bool Output::setTimes(const FileTimes& times) {
  if (state_->mode != OutputMode::kReplace) return true;
  const auto fileTime = [](int64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
    return time;
  };
  const FILETIME accessed = fileTime(times.accessed), modified = fileTime(times.modified);
  if (!SetFileTime(state_->spool.handle, nullptr, &accessed, &modified)) {
    state_->error = static_cast<int>(GetLastError());
    return false;
  }
  return true;
}

OutputMode Output::mode() const { return state_->mode; }
const std::string& Output::target() const { return state_->narrowTarget; }
int Output::error() const { return state_->error; }

}  // namespace platform
