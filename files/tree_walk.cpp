#include "files/tree_walk.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

using platform::FileIdentity;
using platform::FileKind;
using FileKey = std::pair<uint64_t, uint64_t>;

FileKey keyOf(const FileIdentity& identity) { return {identity.volume, identity.index}; }

// What the walk has met, so that nothing is taken twice. Files found in
// folders are remembered only when they have other names too: the named
// ones are known from the start, and a folder is never searched twice, so
// a file with one name cannot come round again. Memory then grows with the
// folders, not with the files.
struct Walk {
  const FileVisitor& visit;
  std::set<FileKey> namedFiles;  // every file named on the command line
  std::set<FileKey> takenFiles;  // named ones taken, and found ones with several names
  std::set<FileKey> folders;     // every folder entered
  uint64_t skipped = 0;          // world names passed over: links, special files, repeats
};

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

bool searchFolder(Walk* walk, const std::string& path);

// Takes one entry of a folder, if it is a world or a folder. Links are
// looked at, never through.
bool takeEntry(Walk* walk, const std::string& path, const platform::FolderEntry& entry) {
  const bool world = isWorldName(entry.name);
  if (entry.kind != FileKind::kFolder && entry.kind != FileKind::kUnknown &&
      !(entry.kind == FileKind::kRegular && world)) {
    if (world) ++walk->skipped;
    return true;
  }
  FileIdentity identity;
  int error = 0;
  if (!platform::identify(path, false, &identity, &error)) {
    // Gone since the folder was read: nothing to do.
    if (platform::isNoSuchFile(error)) return true;
    return walk->visit({path, false, error, nullptr});
  }
  if (identity.kind == FileKind::kFolder) {
    if (!walk->folders.insert(keyOf(identity)).second) return true;
    return searchFolder(walk, path);
  }
  if (!world) return true;
  if (identity.kind != FileKind::kRegular ||
      walk->namedFiles.count(keyOf(identity)) != 0 ||
      (identity.links > 1 && !walk->takenFiles.insert(keyOf(identity)).second)) {
    ++walk->skipped;
    return true;
  }
  return walk->visit({path, false, 0, nullptr});
}

// Searches the folder `path` and everything below it.
bool searchFolder(Walk* walk, const std::string& path) {
  std::vector<platform::FolderEntry> entries;
  int error = 0;
  if (!platform::listFolder(path, &entries, &error)) {
    return walk->visit({path, false, error, nullptr});
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::FolderEntry& entry : entries) {
    if (!takeEntry(walk, joinPath(path, entry.name), entry)) return false;
  }
  return true;
}

// Takes one path of the command line: a file as it is, a folder searched.
bool takeNamed(Walk* walk, const char* path) {
  if (std::strcmp(path, "-") == 0) return walk->visit({path, true, 0, nullptr});
  FileIdentity identity;
  int error = 0;
  if (!platform::identify(path, true, &identity, &error)) {
    return walk->visit({path, true, error, nullptr});
  }
  if (identity.kind == FileKind::kFolder) {
    if (!walk->folders.insert(keyOf(identity)).second) return true;
    return searchFolder(walk, path);
  }
  if (!walk->takenFiles.insert(keyOf(identity)).second) {
    ++walk->skipped;
    return true;
  }
  // A device or a FIFO would be waited on, or read without end.
  if (identity.kind != FileKind::kRegular) return walk->visit({path, true, 0, "not a regular file"});
  return walk->visit({path, true, 0, nullptr});
}

}  // namespace

bool isWorldName(std::string_view name) {
  static constexpr std::string_view kEndings[] = {".wrl", ".wrz", ".wrl.gz", ".vrml", ".vrml.gz"};
  for (std::string_view ending : kEndings) {
    if (name.size() < ending.size()) continue;
    const std::string_view end = name.substr(name.size() - ending.size());
    if (std::equal(end.begin(), end.end(), ending.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      return true;
    }
  }
  return false;
}

bool walkPaths(const std::vector<const char*>& paths, const FileVisitor& visit,
               uint64_t* skipped) {
  Walk walk{visit, {}, {}, {}, 0};
  // Told however the walk ends.
  struct Count {
    const Walk& walk;
    uint64_t* skipped;
    ~Count() {
      if (skipped != nullptr) *skipped = walk.skipped;
    }
  } count{walk, skipped};
  // Named files first, so that a search that meets one leaves it to its place.
  for (const char* path : paths) {
    FileIdentity identity;
    int error = 0;
    if (std::strcmp(path, "-") != 0 && platform::identify(path, true, &identity, &error) &&
        identity.kind != FileKind::kFolder) {
      walk.namedFiles.insert(keyOf(identity));
    }
  }
  for (const char* path : paths) {
    if (!takeNamed(&walk, path)) return false;
  }
  return true;
}
