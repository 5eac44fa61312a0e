/*
 * Moves whole files as raw bytes, lists folders and takes the converter's messages apart for the
 * test programs. File access goes through one conversion that reads path strings as UTF-8, and
 * folder listings return names in UTF-8 too. Lookups report absence by an empty text, while a
 * failed write or listing throws.
 */
#include "tests/run_program.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace {

std::filesystem::path nativePath(const std::string& path) { return std::filesystem::u8path(path); }

}  // namespace

// A file that cannot be opened reads as empty text, just like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream stream(nativePath(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream stream(nativePath(path), std::ios::binary | std::ios::trunc);
  stream << bytes;
  // Flushing first brings out errors on bytes still buffered; a failed open ends here too.
  if (!stream.flush()) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
  std::error_code error;
  // Links are not followed, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(nativePath(path), error));
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(nativePath(path))) {
    names.push_back(entry.path().filename().u8string());
  }
  // Directory order is unspecified; sorting lets callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string corpusFolder(const std::string& name, std::string* why) {
  const char* variable = std::getenv("VRML_CORPUS_DIR");
  // A variable set but empty falls back to the built-in folder.
  const std::string corpus = variable != nullptr && *variable ? variable : VRML_CORPUS_DIR;
  if (corpus.empty()) {
    *why = "no corpus: VRML_CORPUS_DIR names no folder of real worlds";
    return "";
  }
  const std::string folder = corpus + "/" + name;
  if (!fileExists(folder)) {
    *why = "no corpus at " + folder;
    return "";
  }
  return folder;
}

Reasoned splitReason(const std::string& err, const std::string& path) {
  const std::string head = "vrml-finalize: " + shownPath(path) + ": ";
  const size_t at = err.find(head);
  // The head must start a line, and that line must be the last: "a\nvrml-finalize: w: bad\n" with
  // path "w" gives "a\n" and "bad".
  if (at == std::string::npos || (at > 0 && err[at - 1] != '\n') || err.back() != '\n' ||
      err.find('\n', at) != err.size() - 1) {
    return {err, ""};
  }
  return {err.substr(0, at), err.substr(at + head.size(), err.size() - 1 - at - head.size())};
}

std::string shownPath(std::string path) {
#ifdef _WIN32
  for (char& byte : path) {
    if (byte == '/') byte = '\\';
  }
#endif
  return path;
}
