// Private folders for tests that make files, removed when the test is done.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

// A fresh private folder under the test temporary directory.
inline std::string makeScratchFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/vrml-test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Removes `folder` and everything in it, as far as it can.
inline void removeFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Makes a character device node at `path` with the numbers of the system's
// null (1, 3) or full (1, 7) device, so that a test writes to a node of its
// own. False where the user may not make nodes; any other failure throws.
inline bool makeDevice(const std::string& path, unsigned minor) {
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return true;
  if (errno == EPERM) return false;
  throw std::runtime_error("cannot make the device node " + path);
}
inline constexpr char kNoDevices[] = "only root may make device nodes";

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
