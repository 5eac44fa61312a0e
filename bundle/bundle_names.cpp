// The names bundles have, in every build: one without libarchive still
// tells a bundle from a file and says that it cannot read it.
#include <cstring>
#include <string>

#include "bundle/bundle_reader.h"

namespace bundle {

namespace {

// The endings read as bundles, longest first where one ends another.
constexpr const char* kEndings[] = {".tar.gz", ".tar.bz2", ".tar.xz", ".tgz", ".tbz2",
                                    ".txz",    ".tar",     ".zip",    ".7z",  ".iso"};

bool endsWith(const std::string& name, const char* ending) {
  const size_t length = std::strlen(ending);
  if (name.size() <= length) return false;
  for (size_t at = 0; at < length; ++at) {
    char c = name[name.size() - length + at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[at]) return false;
  }
  return true;
}

}  // namespace

bool isBundleName(const std::string& name) {
  for (const char* ending : kEndings) {
    if (endsWith(name, ending)) return true;
  }
  return false;
}

std::string stemOf(const std::string& name) {
  for (const char* ending : kEndings) {
    if (endsWith(name, ending)) return name.substr(0, name.size() - std::strlen(ending));
  }
  return name;
}

}  // namespace bundle
