#include "files/tree_walk.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "files/walk_system.h"
#include "platform/platform.h"

namespace {

using platform::FileIdentity;
using platform::FileKind;
using platform::Folder;
using FileKey = std::pair<uint64_t, uint64_t>;
using NameKey = std::pair<FileKey, std::string>;  // a folder and a name in it

FileKey keyOf(const FileIdentity& identity) { return {identity.volume, identity.index}; }

// A path handed on without a file found in a folder: standard input ("-"),
// or a path that could not be looked at (`error`) or is no file to work on
// (`problem`).
FoundFile pathAlone(const std::string& path, bool named, int error, const char* problem = nullptr) {
  return {path, named, error, problem, nullptr, nullptr, {}, {}, false};
}

// The reasons a world name is passed over.
constexpr const char* kLink = "a symbolic link";
constexpr const char* kSpecialFile = "a special file";
constexpr const char* kMetAgain = "a name met again";
constexpr const char* kNamedToo = "named on the command line too";

// What the walk has met, so that nothing is taken twice. Files found in
// folders are remembered only when they have other names too: the named
// ones are known from the start, and a folder is never searched twice, so
// a file with one name cannot come round again. Memory then grows with the
// folders, not with the files.
struct Walk {
  WalkSystem& system;
  const FileVisitor& visit;
  bool removeLeftovers;
  WalkCounts counts;
  std::set<NameKey> namedNames;  // every file named on the command line, by folder and name
  std::set<NameKey> namesTaken;  // the named ones taken so far
  std::set<FileKey> takenFiles;  // named ones taken, and found ones with several names
  std::set<FileKey> folders;     // every folder entered
  bool everyEntry = false;       // every entry handed on, not only worlds
};

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

bool searchFolder(Walk* walk, const std::shared_ptr<Folder>& folder, const FileKey& key,
                  const std::string& path);

// A folder's entry as it is handed on in a walk of every entry.
FoundFile entryOf(const std::string& path, const std::shared_ptr<Folder>& folder,
                  const std::string& name, const FileIdentity& identity, EntryKind kind) {
  FoundFile found;
  found.path = path;
  found.folder = folder;
  found.name = name;
  found.identity = identity;
  found.kind = kind;
  return found;
}

// A folder handed on as it is entered, its contents, and the folder again.
bool takeWholeFolder(Walk* walk, const std::shared_ptr<Folder>& folder, FoundFile&& start) {
  FoundFile end = start;
  end.kind = EntryKind::kFolderEnd;
  start.kind = EntryKind::kFolderStart;
  start.opened = end.opened = folder;
  const std::string path = start.path;
  if (!walk->visit(std::move(start))) return false;
  if (!searchFolder(walk, folder, keyOf(end.identity), path)) return false;
  return walk->visit(std::move(end));
}

// Takes one entry of a folder in a walk of every entry. Links are looked
// at, never through.
bool takeAnyEntry(Walk* walk, const std::shared_ptr<Folder>& folder, const FileKey& folderKey,
                  const std::string& path, const platform::FolderEntry& entry) {
  FileIdentity identity;
  int error = 0;
  if (!walk->system.identifyIn(*folder, entry.name, &identity, &error)) {
    if (walk->system.isNoSuchFile(error)) return true;
    return walk->visit(pathAlone(path, false, error));
  }
  switch (identity.kind) {
    case FileKind::kFolder: {
      if (!walk->folders.insert(keyOf(identity)).second) {
        ++walk->counts.skipped;
        return true;
      }
      const std::shared_ptr<Folder> child =
          walk->system.openChild(folder, entry.name, identity, &error);
      if (child == nullptr) {
        if (walk->system.isNoSuchFile(error)) return true;
        return walk->visit(pathAlone(path, false, error));
      }
      return takeWholeFolder(walk, child,
                             entryOf(path, folder, entry.name, identity, EntryKind::kFolderStart));
    }
    case FileKind::kLink:
      return walk->visit(entryOf(path, folder, entry.name, identity, EntryKind::kLink));
    case FileKind::kRegular: {
      if (walk->namedNames.count({folderKey, entry.name}) != 0) {
        ++walk->counts.skipped;
        return true;
      }
      FoundFile found = entryOf(path, folder, entry.name, identity, EntryKind::kFile);
      found.repeat = identity.links > 1 && !walk->takenFiles.insert(keyOf(identity)).second;
      return walk->visit(std::move(found));
    }
    default:
      return walk->visit(entryOf(path, folder, entry.name, identity, EntryKind::kSpecial));
  }
}

// Counts a world name passed over, and hands it on with `why`.
bool setAside(Walk* walk, const std::string& path, bool named, const char* why) {
  ++walk->counts.skipped;
  FoundFile file = pathAlone(path, named, 0);
  file.setAside = why;
  return walk->visit(std::move(file));
}

// Takes one entry of a folder, if it is a world or a folder. Links are
// looked at, never through.
bool takeEntry(Walk* walk, const std::shared_ptr<Folder>& folder, const FileKey& folderKey,
               const std::string& path, const platform::FolderEntry& entry) {
  const bool world = isWorldName(entry.name);
  if (entry.kind != FileKind::kFolder && entry.kind != FileKind::kUnknown &&
      !(entry.kind == FileKind::kRegular && world)) {
    // A link or a special file with a world's name.
    if (world) return setAside(walk, path, false, entry.kind == FileKind::kLink ? kLink : kSpecialFile);
    return true;
  }
  FileIdentity identity;
  int error = 0;
  if (!walk->system.identifyIn(*folder, entry.name, &identity, &error)) {
    // Gone since the folder was read: nothing to do.
    if (walk->system.isNoSuchFile(error)) return true;
    return walk->visit(pathAlone(path, false, error));
  }
  if (identity.kind == FileKind::kFolder) {
    if (!walk->folders.insert(keyOf(identity)).second) return true;
    const std::shared_ptr<Folder> child = walk->system.openChild(folder, entry.name, identity, &error);
    if (child == nullptr) {
      if (walk->system.isNoSuchFile(error)) return true;
      return walk->visit(pathAlone(path, false, error));
    }
    return searchFolder(walk, child, keyOf(identity), path);
  }
  if (!world) return true;
  // A link, a device or a FIFO with a world's name, or a file named on the
  // command line, which is taken where it is named.
  if (identity.kind != FileKind::kRegular) {
    return setAside(walk, path, false, identity.kind == FileKind::kLink ? kLink : kSpecialFile);
  }
  if (walk->namedNames.count({folderKey, entry.name}) != 0) return setAside(walk, path, false, kNamedToo);
  const bool repeat = identity.links > 1 && !walk->takenFiles.insert(keyOf(identity)).second;
  return walk->visit({path, false, 0, nullptr, nullptr, folder, entry.name, identity, repeat});
}

// Searches the folder `path`, open as `folder`, and everything below it.
bool searchFolder(Walk* walk, const std::shared_ptr<Folder>& folder, const FileKey& key,
                  const std::string& path) {
  std::vector<platform::FolderEntry> entries;
  int error = 0;
  if (!walk->system.list(*folder, &entries, &error)) {
    return walk->visit(pathAlone(path, false, error));
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name.compare(0, std::strlen(platform::kSpoolPrefix), platform::kSpoolPrefix) == 0) {
      // Only a run that may write removes them; a copy never changes its originals.
      if (walk->removeLeftovers && walk->system.removeLeftSpool(*folder, entry.name)) {
        ++walk->counts.leftoversRemoved;
      }
      continue;
    }
    const std::string entryPath = joinPath(path, entry.name);
    if (walk->everyEntry ? !takeAnyEntry(walk, folder, key, entryPath, entry)
                         : !takeEntry(walk, folder, key, entryPath, entry)) {
      return false;
    }
  }
  return true;
}

// The folder a named file is in, open, its name there and what both are;
// false with *error set.
bool findNamedFile(WalkSystem& system, const char* path, std::shared_ptr<Folder>* folder,
                   std::string* name, FileKey* folderKey, FileIdentity* identity, int* error) {
  FileIdentity folderIdentity;
  if (!system.openNamedFile(path, folder, name, error) ||
      !system.identifyIn(**folder, ".", &folderIdentity, error) ||
      !system.identifyIn(**folder, *name, identity, error)) {
    return false;
  }
  *folderKey = keyOf(folderIdentity);
  return true;
}

// Takes one path of the command line: a file as it is, a folder searched.
bool takeNamed(Walk* walk, const char* path) {
  if (std::strcmp(path, "-") == 0) return walk->visit(pathAlone(path, true, 0));
  FileIdentity identity;
  int error = 0;
  if (!walk->system.identify(path, true, &identity, &error)) {
    return walk->visit(pathAlone(path, true, error));
  }
  if (identity.kind == FileKind::kFolder) {
    if (!walk->folders.insert(keyOf(identity)).second) return true;
    const std::shared_ptr<Folder> folder = walk->system.openFolder(path, &error);
    if (folder == nullptr) return walk->visit(pathAlone(path, true, error));
    if (walk->everyEntry) {
      FoundFile start = pathAlone(path, true, 0);
      start.identity = identity;
      return takeWholeFolder(walk, folder, std::move(start));
    }
    return searchFolder(walk, folder, keyOf(identity), path);
  }
  // A device or a FIFO would be waited on, or read without end: set aside,
  // as one found in a folder is.
  if (identity.kind != FileKind::kRegular) {
    if (!walk->takenFiles.insert(keyOf(identity)).second) return setAside(walk, path, true, kMetAgain);
    return setAside(walk, path, true, kSpecialFile);
  }
  std::shared_ptr<Folder> folder;
  std::string name;
  FileKey folderKey;
  if (!findNamedFile(walk->system, path, &folder, &name, &folderKey, &identity, &error)) {
    return walk->visit(pathAlone(path, true, error));
  }
  if (identity.kind != FileKind::kRegular) return setAside(walk, path, true, kSpecialFile);
  // The same name twice is one file, taken once.
  if (!walk->namesTaken.insert({folderKey, name}).second) return setAside(walk, path, true, kMetAgain);
  const bool repeat = !walk->takenFiles.insert(keyOf(identity)).second;
  return walk->visit({path, true, 0, nullptr, nullptr, folder, name, identity, repeat});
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

namespace {

bool walkAll(const std::vector<const char*>& paths, const FileVisitor& visit, WalkCounts* counts,
             bool removeLeftovers, bool everyEntry, WalkSystem& system) {
  Walk walk{system, visit, removeLeftovers, {}, {}, {}, {}, {}, everyEntry};
  // Told however the walk ends.
  struct Tell {
    const Walk& walk;
    WalkCounts* counts;
    ~Tell() {
      if (counts != nullptr) *counts = walk.counts;
    }
  } tell{walk, counts};
  // Named files first, so that a search that meets one leaves it to its place.
  for (const char* path : paths) {
    FileIdentity identity;
    int error = 0;
    std::shared_ptr<Folder> folder;
    std::string name;
    FileKey folderKey;
    if (std::strcmp(path, "-") != 0 && system.identify(path, true, &identity, &error) &&
        identity.kind == FileKind::kRegular &&
        findNamedFile(system, path, &folder, &name, &folderKey, &identity, &error)) {
      walk.namedNames.insert({folderKey, name});
    }
  }
  for (const char* path : paths) {
    if (!takeNamed(&walk, path)) return false;
  }
  return true;
}

}  // namespace

bool walkPaths(const std::vector<const char*>& paths, const FileVisitor& visit,
               WalkCounts* counts, bool removeLeftovers, WalkSystem& system) {
  return walkAll(paths, visit, counts, removeLeftovers, false, system);
}

bool walkEveryEntry(const std::vector<const char*>& paths, const FileVisitor& visit,
                    WalkCounts* counts, WalkSystem& system) {
  return walkAll(paths, visit, counts, false, true, system);
}
