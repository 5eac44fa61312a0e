// What a run over many files needs from the system besides reading and
// writing them: listing folders, telling files apart, and the terminal.
// One implementation for POSIX systems (posix_archive.cpp), one for Windows
// (windows_archive.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace archive_platform {

enum class FileKind { kUnknown, kRegular, kFolder, kLink, kOther };

// Which file a path leads to: the same volume and index is the same file,
// whatever the path.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t links = 0;  // names the file has
  FileKind kind = FileKind::kUnknown;
};

// Looks at `path`, through a link there if `followLinks`; false with
// *error (the system's error number) set when it cannot.
bool identify(const std::string& path, bool followLinks, FileIdentity* identity, int* error);

// Whether `error` says that there is no such file.
bool isNoSuchFile(int error);

struct FolderEntry {
  std::string name;
  FileKind kind;  // kUnknown where the listing does not say
};

// The entries of the folder `path`, without "." and "..", in no order;
// false with *error set when it cannot be read.
bool listFolder(const std::string& path, std::vector<FolderEntry>* entries, int* error);

// The width of the terminal that standard error is, or 0 if it is none.
int standardErrorColumns();

// The processors this process may run on, at least 1.
int processorCount();

}  // namespace archive_platform
