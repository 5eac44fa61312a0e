// Windows: the Output. A named file is replaced by a spool made beside it,
// renamed over it by its handle; standard output, devices, pipes and files
// in folders we cannot write are copied to; a file of a copy (-o) is a
// spool made in the copy's folder that takes its name only while nothing
// has it, renamed by its handle without replacing. Every spool is marked
// for deletion while it is written, so however the process ends, none stays.
#include <cstring>
#include <limits>
#include <vector>

#include "platform/output_policy.h"
#include "platform/output_system.h"
#include "platform/platform.h"
#include "platform/windows/support.h"

namespace platform {

struct SystemOutput {
  std::wstring path;    // as given, in UTF-16
  std::wstring target;  // kReplace: the file the path leads to, or will be
  Spool spool;
  // openBeside: the folder, held so that it cannot be renamed meanwhile,
  // and the file that was read, as it was when it was opened.
  std::shared_ptr<Folder> folder;
  BY_HANDLE_FILE_INFORMATION opened{};
  // pin(): the file under the output's name then (`opened`), or nothing.
  bool pinned = false;
  bool pinnedAbsent = false;
  // openNew: the attributes the new file takes once it has its name.
  DWORD attributes = 0;
};

Output::State::State() : system(new SystemOutput) {}
Output::State::~State() = default;

namespace {

// Waits between tries of a replacement that another program refuses by
// holding the file open without sharing it for deletion: 2.2 s in all.
constexpr DWORD kRetryWaitsMs[] = {1, 2, 5, 10, 20, 50, 100, 200, 300, 500, 500, 500};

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

// Renames the spool over the target by its handle, so the spool never needs
// a name of its own outside the gate.
bool renameSpool(Output::State* state, bool replacing = true) {
  const std::wstring& target = state->system->target;
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replacing ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(rename->FileName, target.size());
  return SetFileInformationByHandle(state->system->spool.handle, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()));
}

// Gives the spool the attributes of the file it replaces; a read-only file
// is not replaced behind its owner's back.
OutputStatus takeOverAttributes(Output::State* state) {
  const DWORD old = GetFileAttributesW(state->system->target.c_str());
  if (old == INVALID_FILE_ATTRIBUTES) {
    state->error = lastError();
    return state->error == systemError(ERROR_FILE_NOT_FOUND) ? OutputStatus::kDone
                                                              : OutputStatus::kOpenError;
  }
  if (old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    state->error = systemError(ERROR_ACCESS_DENIED);
    return statusOfRefusal(state->error);
  }
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (basic.FileAttributes != 0 &&
      !SetFileInformationByHandle(state->system->spool.handle, FileBasicInfo, &basic, sizeof basic)) {
    state->error = lastError();
    return OutputStatus::kWriteError;
  }
  return OutputStatus::kDone;
}

uint64_t indexOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

// openBeside: whether the name still leads to the file that was read,
// unchanged since; state->error says what is wrong if not.
bool stillTheFileRead(Output::State* state) {
  const HANDLE handle = CreateFileW(state->system->target.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    state->error = Failure::kSwappedFile;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION now;
  const bool known = GetFileInformationByHandle(handle, &now) != 0;
  CloseHandle(handle);
  const BY_HANDLE_FILE_INFORMATION& then = state->system->opened;
  if (!known || (now.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      now.dwVolumeSerialNumber != then.dwVolumeSerialNumber || indexOf(now) != indexOf(then)) {
    state->error = Failure::kSwappedFile;
    return false;
  }
  if (now.nFileSizeHigh != then.nFileSizeHigh || now.nFileSizeLow != then.nFileSizeLow ||
      CompareFileTime(&now.ftLastWriteTime, &then.ftLastWriteTime) != 0) {
    state->error = Failure::kChangedFile;
    return false;
  }
  return true;
}

// The folder part of a full path.
std::wstring folderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return path.substr(0, slash == std::wstring::npos ? 0 : slash);
}


// The attributes a file of a copy keeps of its original.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Block cloning (ReFS, Dev Drive): the copy shares the original's blocks.
// Not in MinGW-w64's headers.
constexpr DWORD kSupportsBlockRefcounting = 0x08000000;  // FILE_SUPPORTS_BLOCK_REFCOUNTING
constexpr DWORD kDuplicateExtentsToFile = 0x00098344;    // FSCTL_DUPLICATE_EXTENTS_TO_FILE
struct DuplicateExtentsData {
  HANDLE FileHandle;
  LARGE_INTEGER SourceFileOffset;
  LARGE_INTEGER TargetFileOffset;
  LARGE_INTEGER ByteCount;
};

// Whether the blocks of `from` can be shared with `to`: one volume that
// offers it, and no sparse file, whose holes it could not keep.
bool clonesBetween(HANDLE from, HANDLE to) {
  BY_HANDLE_FILE_INFORMATION source, target;
  DWORD flags = 0;
  return GetFileInformationByHandle(from, &source) && GetFileInformationByHandle(to, &target) &&
         source.dwVolumeSerialNumber == target.dwVolumeSerialNumber &&
         (source.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0 &&
         GetVolumeInformationByHandleW(to, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & kSupportsBlockRefcounting) != 0;
}

// Shares `size` bytes of `from`'s blocks with `to`, whose length is set,
// in whole clusters of `cluster` bytes, the last rounded up past the end,
// in pieces below 4 GiB; false where the volume refuses any.
bool cloneRanges(HANDLE from, HANDLE to, LONGLONG size, LONGLONG cluster) {
  constexpr LONGLONG kPiece = 1LL << 30;
  for (LONGLONG offset = 0; offset < size; offset += kPiece) {
    const LONGLONG left = size - offset;
    DuplicateExtentsData extents{};
    extents.FileHandle = from;
    extents.SourceFileOffset.QuadPart = offset;
    extents.TargetFileOffset.QuadPart = offset;
    extents.ByteCount.QuadPart = left < kPiece ? (left + cluster - 1) / cluster * cluster : kPiece;
    DWORD returned = 0;
    if (!DeviceIoControl(to, kDuplicateExtentsToFile, &extents, sizeof extents, nullptr, 0,
                         &returned, nullptr)) {
      return false;
    }
  }
  return true;
}

// Makes the empty `to` share every block of `from`; false, with `to` left
// empty again, where the volume will not.
bool cloneBlocks(HANDLE from, HANDLE to) {
  LARGE_INTEGER size{}, start{};
  if (!clonesBetween(from, to) || !GetFileSizeEx(from, &size)) return false;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile = size;
  if (SetFileInformationByHandle(to, FileEndOfFileInfo, &end, sizeof end)) {
    // The cluster sizes of the volumes that clone: 4 KiB and 64 KiB.
    for (const LONGLONG cluster : {4096LL, 65536LL}) {
      if (cloneRanges(from, to, size.QuadPart, cluster)) {
        return SetFilePointerEx(to, size, nullptr, FILE_BEGIN) != 0;
      }
    }
  }
  SetFilePointerEx(to, start, nullptr, FILE_BEGIN);
  SetEndOfFile(to);
  return false;
}

// Appends everything `from` reads, from where it stands, to `to`.
bool copyFromStart(HANDLE from, HANDLE to) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return false;
    }
    if (got == 0) return true;
    if (!writeAll(to, buffer.data(), got)) return false;
  }
}

// Reads up to `length` bytes, fewer only at the end; -1 on an error.
long long readFully(HANDLE file, char* buffer, DWORD length) {
  DWORD held = 0;
  while (held < length) {
    DWORD got = 0;
    if (!ReadFile(file, buffer + held, length - held, &got, nullptr)) return -1;
    if (got == 0) break;
    held += got;
  }
  return held;
}

// Whether `theirs` holds from its start the very bytes `ours` holds from
// its start; false with `*error` set when `ours` cannot be read.
bool sameBytes(HANDLE ours, HANDLE theirs, std::error_code* error) {
  constexpr DWORD kBlock = 64 * 1024;
  std::vector<char> mine(kBlock), other(kBlock);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(ours, start, nullptr, FILE_BEGIN)) {
    *error = lastError();
    return false;
  }
  for (;;) {
    const long long got = readFully(ours, mine.data(), kBlock);
    if (got < 0) {
      *error = lastError();
      return false;
    }
    const long long held = readFully(theirs, other.data(), kBlock);
    if (held != got || std::memcmp(mine.data(), other.data(), static_cast<size_t>(got)) != 0) {
      return false;
    }
    if (got == 0) return true;
  }
}

void noteDelivered(Output::State* state, const BY_HANDLE_FILE_INFORMATION& information) {
  state->delivered.volume = information.dwVolumeSerialNumber;
  state->delivered.index = indexOf(information);
  state->delivered.links = information.nNumberOfLinks;
  state->delivered.kind = FileKind::kRegular;
  state->delivered.size =
      (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

// openNew: the spool has its name; it takes the original's attributes.
OutputStatus settleNew(Output::State* state) {
  const HANDLE spool = state->system->spool.handle;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(spool, &information)) {
    state->error = lastError();
    return OutputStatus::kWriteError;
  }
  noteDelivered(state, information);
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = state->system->attributes;  // 0: as it is
  if (basic.FileAttributes != 0 &&
      !SetFileInformationByHandle(spool, FileBasicInfo, &basic, sizeof basic)) {
    state->error = lastError();
    return OutputStatus::kWriteError;
  }
  return OutputStatus::kDone;
}

// Something already has the copy's name: nothing to do if it is a file
// with the spool's very bytes, and nothing done otherwise.
OutputStatus meetNameTaken(Output::State* state) {
  const HANDLE there = CreateFileW(state->system->target.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION theirs, ours;
  bool same = there != INVALID_HANDLE_VALUE && GetFileInformationByHandle(there, &theirs) &&
              GetFileType(there) == FILE_TYPE_DISK &&
              (theirs.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
              GetFileInformationByHandle(state->system->spool.handle, &ours) &&
              theirs.nFileSizeHigh == ours.nFileSizeHigh && theirs.nFileSizeLow == ours.nFileSizeLow;
  std::error_code unread;
  if (same) same = sameBytes(state->system->spool.handle, there, &unread);
  if (there != INVALID_HANDLE_VALUE) CloseHandle(there);
  if (unread) {
    state->error = unread;
    return OutputStatus::kWriteError;
  }
  if (!same) {
    state->error = Failure::kOtherInCopy;
    return OutputStatus::kOpenError;
  }
  state->sameAsBefore = true;
  noteDelivered(state, theirs);
  return OutputStatus::kDone;
}

}  // namespace

namespace output_system {

void reset(Output::State* state) {
  state->system->attributes = 0;
  state->system->pinned = false;
  state->system->pinnedAbsent = false;
  state->system->folder.reset();
  state->system->path = widen(state->path.c_str());
  state->system->target.clear();
}

Target findTarget(Output::State* state) {
  const Target target = platform::findTarget(state->system->path, &state->system->target);
  if (target != Target::kOther) state->target = narrow(state->system->target.c_str());
  return target;
}

// Errors that say the output's folder cannot take a new file but a direct
// write might still work.
bool isFolderRefusal(const std::error_code& error) {
  if (error.category() != std::system_category()) return false;
  const int number = error.value();
  return number == ERROR_ACCESS_DENIED || number == ERROR_PATH_NOT_FOUND ||
         number == ERROR_WRITE_PROTECT || number == ERROR_INVALID_NAME ||
         number == ERROR_FILENAME_EXCED_RANGE;
}

bool createSpoolBeside(Output::State* state) {
  return createSpool(folderOf(state->system->target), false, &state->system->spool, state->error);
}

bool createTemporarySpool(Output::State* state) {
  return platform::createTemporarySpool(&state->system->spool, state->error);
}

OutputStatus copyToStandardOutput(Output::State* state) {
  if (copySpool(state->system->spool.handle, GetStdHandle(STD_OUTPUT_HANDLE))) {
    return OutputStatus::kDone;
  }
  state->error = lastError();
  return OutputStatus::kWriteError;
}

OutputStatus copyToPath(Output::State* state) {
  const HANDLE output = CreateFileW(state->system->path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    state->error = lastError();
    return OutputStatus::kOpenError;
  }
  bool written = true;
  if (GetFileType(output) != FILE_TYPE_DISK) {
    written = copySpool(state->system->spool.handle, output);
  } else {
    // Written over in place: the whole new length reserved first, so that a
    // full disk fails before a byte changes; Ctrl-C waits for the end, and
    // the file is cut to its new length only then.
    LARGE_INTEGER length{}, current{};
    written = GetFileSizeEx(state->system->spool.handle, &length) && GetFileSizeEx(output, &current);
    if (written && length.QuadPart > current.QuadPart) {
      FILE_ALLOCATION_INFO allocation{};
      allocation.AllocationSize = length;
      written = SetFileInformationByHandle(output, FileAllocationInfo, &allocation,
                                           sizeof allocation) != 0;
    }
    if (written) {
      const StopGate hold;
      written = copySpool(state->system->spool.handle, output) && SetEndOfFile(output);
    }
  }
  if (!written) state->error = lastError();
  if (!CloseHandle(output) && written) {
    state->error = lastError();
    written = false;
  }
  return written ? OutputStatus::kDone : OutputStatus::kWriteError;
}

OutputStatus replace(Output::State* state) {
  if ((state->system->folder != nullptr || state->system->pinned) && !stillTheFileRead(state)) {
    return statusOfRefusal(state->error);
  }
  // Pinned with nothing there: a file put there since is not ours to replace
  // (looked at right before; Windows has no rename that waits for a free name
  // by handle here).
  if (state->system->pinnedAbsent &&
      GetFileAttributesW(state->system->target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    state->error = Failure::kSwappedFile;
    return statusOfRefusal(state->error);
  }
  const OutputStatus attributes = takeOverAttributes(state);
  if (attributes != OutputStatus::kDone) return attributes;
  for (DWORD wait : kRetryWaitsMs) {
    DWORD error = 0;
    {
      const StopGate hold;
      if (markForDeletion(&state->system->spool, false) && renameSpool(state)) {
        state->system->spool.path.clear();  // that name is gone: the file is the output now
        return OutputStatus::kDone;
      }
      error = GetLastError();
      // Marked again, or removed by name when the spool is closed.
      markForDeletion(&state->system->spool, true);
    }
    state->error = systemError(static_cast<int>(error));
    // Another program holds the file open; it may let go in a moment.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    Sleep(wait);
  }
  return OutputStatus::kWriteError;
}

void discardSpool(Output::State* state) { closeSpool(&state->system->spool); }

bool pinTarget(Output::State* state) {
  SystemOutput& system = *state->system;
  const HANDLE handle = CreateFileW(system.target.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      state->error = systemError(static_cast<int>(error));
      return false;
    }
    system.pinnedAbsent = true;
    return true;
  }
  const bool known = GetFileInformationByHandle(handle, &system.opened) != 0;
  if (!known) state->error = lastError();
  CloseHandle(handle);
  system.pinned = known;
  return known;
}

OutputStatus placeNew(Output::State* state) {
  Spool& spool = state->system->spool;
  DWORD failure = 0;
  {
    // Never replacing: the spool takes the name only while nothing has it.
    const StopGate hold;
    if (markForDeletion(&spool, false) && renameSpool(state, false)) {
      spool.path.clear();  // that name is gone: the file is the copy's now
      return settleNew(state);
    }
    failure = GetLastError();
    markForDeletion(&spool, true);
  }
  if (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS) return meetNameTaken(state);
  state->error = systemError(static_cast<int>(failure));
  return OutputStatus::kWriteError;
}

bool isUnwritableFolder(const std::error_code& error) { return isFolderRefusal(error); }

// Windows has no folder that may only grow.
bool folderOnlyGrows(const Output::State&) { return false; }

// A replacement and a new file of a copy are readied alike.
bool holdFolder(Output::State* state, const std::shared_ptr<Folder>& folder,
                const std::string& name, bool /*replacing*/) {
  startOver(state, folder->path() + "/" + name);
  // Held so that it cannot be renamed meanwhile; the rename by handle
  // wants the full path.
  state->system->folder = folder;
  std::wstring& full = state->system->target;
  if (!fullPathOf(state->system->path, &full)) {
    state->error = lastError();
    return false;
  }
  state->target = narrow(full.c_str());
  return true;
}

bool noteFileRead(Output::State* state, intptr_t input) {
  if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(input), &state->system->opened)) return true;
  state->error = lastError();
  return false;
}

bool createSpoolInFolder(Output::State* state) {
  return createSpool(folderOf(state->system->target), false, &state->system->spool, state->error);
}

// Shares the blocks where the volume can, and reads and writes elsewhere.
// By the handles, not by names, as CopyFileExW would copy: the original
// stays the very file that was opened and checked, and the copy takes its
// name only when it is whole, so that a rerun after a kill finishes it.
bool copyInto(Output::State* state, intptr_t input) {
  const HANDLE from = reinterpret_cast<HANDLE>(input);
  const HANDLE to = state->system->spool.handle;
  if (cloneBlocks(from, to)) return true;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN) || !copyFromStart(from, to)) {
    state->error = lastError();
    return false;
  }
  return true;
}

// The attributes are given once the file has its name: a read-only spool
// could no longer be marked for deletion.
bool takeAccess(Output::State* state, intptr_t input) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(input), &information)) {
    state->error = lastError();
    return false;
  }
  state->system->attributes = information.dwFileAttributes & kKeptAttributes;
  return true;
}

bool writeSpool(Output::State* state, const char* bytes, size_t length) {
  if (writeAll(state->system->spool.handle, bytes, length)) return true;
  state->error = lastError();
  return false;
}

bool setSpoolMode(Output::State* state, uint32_t, bool) {
  // Bundles are read only where libarchive is, which this build is not.
  state->error = systemError(ERROR_NOT_SUPPORTED);
  return false;
}

bool setSpoolTimes(Output::State* state, const FileTimes& times) {
  const auto fileTime = [](int64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
    return time;
  };
  const FILETIME accessed = fileTime(times.accessed), modified = fileTime(times.modified);
  if (SetFileTime(state->system->spool.handle, nullptr, &accessed, &modified)) return true;
  state->error = lastError();
  return false;
}

}  // namespace output_system

}  // namespace platform
