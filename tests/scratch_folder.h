// Private folders for tests that make files, removed when the test is done.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <string>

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
