// Private folders for tests that make files, removed when the test is done.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

// A fresh private folder under the temporary folder (TMPDIR; TMP or TEMP on
// Windows), as a UTF-8 path.
inline std::string makeScratchFolder() {
#ifdef _WIN32
  static std::atomic<unsigned> next{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int tries = 0; tries < 1000; ++tries) {
    const std::filesystem::path folder =
        base / ("vrml-test." + std::to_string(_getpid()) + "." + std::to_string(next++));
    if (std::filesystem::create_directory(folder)) return folder.u8string();
  }
  throw std::runtime_error("no scratch folder");
#else
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/vrml-test.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
#endif
}

// Removes `folder` and everything in it, read-only files and locked
// folders included; never follows a link out of it.
inline void removeFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path path = fs::u8path(folder);
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(path, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (!entry->is_symlink(error)) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(path, error);
}

#ifndef _WIN32
// Makes a character device node at `path` with the numbers of the system's
// null (1, 3) or full (1, 7) device, so that a test writes to a node of its
// own. False where the user may not make nodes; any other failure throws.
inline bool makeDevice(const std::string& path, unsigned minor) {
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return true;
  if (errno == EPERM) return false;
  throw std::runtime_error("cannot make the device node " + path);
}
inline constexpr char kNoDevices[] = "only root may make device nodes";
#endif

// A scratch folder that lives as long as the object, whatever way the test
// ends; fixtures take it as a base to have `folder` and `path`.
struct ScratchFolder {
  ScratchFolder() : folder(makeScratchFolder()) {}
  ~ScratchFolder() { removeFolder(folder); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string path(const std::string& name) const { return folder + "/" + name; }

  const std::string folder;
};
