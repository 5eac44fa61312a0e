#include "files/tree_walk.h"

#include <algorithm>
#include <cstring>
#include <map>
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
FoundFile pathAlone(const std::string& path, bool named, std::error_code error,
                    const char* problem = nullptr) {
  return {path, named, error, problem, nullptr, nullptr, {}, {}, false};
}

// The reasons a world name is passed over.
constexpr const char* kLink = "a symbolic link";
constexpr const char* kSpecialFile = "a special file";
constexpr const char* kMetAgain = "a name met again";
constexpr const char* kNamedToo = "named on the command line too";

// A file with several names, held back until the walk has found them all.
struct Waiting {
  uint64_t order = 0;  // files held back before it
  std::vector<FoundFile> names;
};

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
  // Files with several names not all found yet. Only their folders' places
  // are kept, not open folders: any number may wait.
  std::map<FileKey, Waiting> waiting;
  uint64_t waited = 0;
};

// Hands on every name of a file held back: the first as the file, the
// others as its repeats, one after the other.
bool handOnWaiting(Walk* walk, Waiting&& file) {
  bool first = true;
  for (FoundFile& name : file.names) {
    name.repeat = !first;
    first = false;
    if (!walk->visit(std::move(name))) return false;
  }
  return true;
}

// Takes a regular file found: one with a single name at once; one with
// several is held back until as many names as it has were found, so that
// none of them is worked on before all are known (the first converted
// would otherwise no longer be the file the later ones name). Another name
// of a file already handed on, and it only, is handed on as a repeat.
bool takeFile(Walk* walk, FoundFile&& file) {
  const FileKey key = keyOf(file.identity);
  const auto waiting = walk->waiting.find(key);
  if (waiting != walk->waiting.end()) {
    waiting->second.names.push_back(std::move(file));
    if (waiting->second.names.size() < waiting->second.names.back().identity.links) return true;
    Waiting complete = std::move(waiting->second);
    walk->waiting.erase(waiting);
    return handOnWaiting(walk, std::move(complete));
  }
  if (file.identity.links > 1 && walk->takenFiles.insert(key).second) {
    Waiting& held = walk->waiting[key];
    held.order = walk->waited++;
    held.names.push_back(std::move(file));
    return true;
  }
  file.repeat = walk->takenFiles.count(key) != 0;
  return walk->visit(std::move(file));
}

// At the end of the walk, the files whose names were not all found, in the
// order their first names were.
bool handOnAllWaiting(Walk* walk) {
  std::vector<Waiting> files;
  for (auto& [key, file] : walk->waiting) files.push_back(std::move(file));
  walk->waiting.clear();
  std::sort(files.begin(), files.end(),
            [](const Waiting& a, const Waiting& b) { return a.order < b.order; });
  for (Waiting& file : files) {
    if (!handOnWaiting(walk, std::move(file))) return false;
  }
  return true;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

bool searchFolder(Walk* walk, const std::shared_ptr<Folder>& folder, const FileKey& key,
                  const std::string& path, platform::Folder::Hold* held);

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

// A folder handed on as it is entered, its contents, and the folder again,
// with the folder held in *held.
bool takeWholeFolder(Walk* walk, const std::shared_ptr<Folder>& folder, FoundFile&& start,
                     platform::Folder::Hold* held) {
  FoundFile end = start;
  end.kind = EntryKind::kFolderEnd;
  start.kind = EntryKind::kFolderStart;
  start.opened = end.opened = folder;
  const std::string path = start.path;
  if (!walk->visit(std::move(start))) return false;
  if (!searchFolder(walk, folder, keyOf(end.identity), path, held)) return false;
  return walk->visit(std::move(end));
}

// Takes one entry of a folder in a walk of every entry, with the folder
// held in *held. Links are looked at, never through. A folder below is
// searched with this one let go and had back through its "..", as
// takeEntry does. Another name of a file found earlier is marked a repeat
// at once: the originals never change in a copy, so nothing is held back,
// and each file comes before its folder's end.
bool takeAnyEntry(Walk* walk, const std::shared_ptr<Folder>& folder, const FileKey& folderKey,
                  const std::string& path, const platform::FolderEntry& entry,
                  platform::Folder::Hold* held, std::error_code& lost) {
  FileIdentity identity;
  std::error_code error;
  if (!walk->system.identifyIn(*folder, entry.name, &identity, error)) {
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
          walk->system.openChild(folder, entry.name, identity, error);
      platform::Folder::Hold childHeld;
      if (child == nullptr || !walk->system.hold(*child, nullptr, &childHeld, error)) {
        if (walk->system.isNoSuchFile(error)) return true;
        return walk->visit(pathAlone(path, false, error));
      }
      held->release();
      const bool goOn = takeWholeFolder(
          walk, child, entryOf(path, folder, entry.name, identity, EntryKind::kFolderStart),
          &childHeld);
      if (!walk->system.hold(*folder, childHeld.held() ? child.get() : nullptr, held, lost)) {
        if (!lost) lost = platform::Failure::kSwappedFile;
      }
      return goOn;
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
  FoundFile file = pathAlone(path, named, {});
  file.setAside = why;
  return walk->visit(std::move(file));
}

// Takes one entry of a folder, if it is a world or a folder, with the
// folder held in *held. Links are looked at, never through. A folder below
// is searched with this one let go, so that the walk holds two folders
// open however deep it goes; this one is had back through the one below's
// "..", and if it cannot be (it was moved or replaced), lost says why.
// (takeAnyEntry goes down the same way, written out in each rather than
// shared: the walk recurses once a level, and a shared step's frames cost
// a tree thousands of levels deep its stack.)
bool takeEntry(Walk* walk, const std::shared_ptr<Folder>& folder, const FileKey& folderKey,
               const std::string& path, const platform::FolderEntry& entry,
               platform::Folder::Hold* held, std::error_code& lost) {
  const bool world = isWorldName(entry.name);
  if (entry.kind != FileKind::kFolder && entry.kind != FileKind::kUnknown &&
      !(entry.kind == FileKind::kRegular && world)) {
    // A link or a special file with a world's name.
    if (world) return setAside(walk, path, false, entry.kind == FileKind::kLink ? kLink : kSpecialFile);
    return true;
  }
  FileIdentity identity;
  std::error_code error;
  if (!walk->system.identifyIn(*folder, entry.name, &identity, error)) {
    // Gone since the folder was read: nothing to do.
    if (walk->system.isNoSuchFile(error)) return true;
    return walk->visit(pathAlone(path, false, error));
  }
  if (identity.kind == FileKind::kFolder) {
    if (!walk->folders.insert(keyOf(identity)).second) return true;
    const std::shared_ptr<Folder> child =
        walk->system.openChild(folder, entry.name, identity, error);
    platform::Folder::Hold childHeld;
    if (child == nullptr || !walk->system.hold(*child, nullptr, &childHeld, error)) {
      if (walk->system.isNoSuchFile(error)) return true;
      return walk->visit(pathAlone(path, false, error));
    }
    held->release();
    const bool goOn = searchFolder(walk, child, keyOf(identity), path, &childHeld);
    if (!walk->system.hold(*folder, childHeld.held() ? child.get() : nullptr, held, lost)) {
      if (!lost) lost = platform::Failure::kSwappedFile;
    }
    return goOn;
  }
  if (!world) return true;
  // A link, a device or a FIFO with a world's name, or a file named on the
  // command line, which is taken where it is named.
  if (identity.kind != FileKind::kRegular) {
    return setAside(walk, path, false, identity.kind == FileKind::kLink ? kLink : kSpecialFile);
  }
  if (walk->namedNames.count({folderKey, entry.name}) != 0) return setAside(walk, path, false, kNamedToo);
  return takeFile(walk, {path, false, {}, nullptr, nullptr, folder, entry.name, identity, false});
}

// Searches the folder `path`, open as `folder` and held in *held, and
// everything below it.
bool searchFolder(Walk* walk, const std::shared_ptr<Folder>& folder, const FileKey& key,
                  const std::string& path, platform::Folder::Hold* held) {
  std::vector<platform::FolderEntry> entries;
  std::error_code error;
  if (!walk->system.list(*folder, &entries, error)) {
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
    std::error_code lost;
    if (walk->everyEntry ? !takeAnyEntry(walk, folder, key, entryPath, entry, held, lost)
                         : !takeEntry(walk, folder, key, entryPath, entry, held, lost)) {
      return false;
    }
    // Moved or replaced while a folder below it was searched: the rest of
    // it is left.
    if (lost) return walk->visit(pathAlone(path, false, lost));
  }
  return true;
}

// The folder a named file is in, open, its name there and what both are;
// false with error set.
bool findNamedFile(WalkSystem& system, const char* path, std::shared_ptr<Folder>* folder,
                   std::string* name, FileKey* folderKey, FileIdentity* identity,
                   std::error_code& error) {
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
  if (std::strcmp(path, "-") == 0) return walk->visit(pathAlone(path, true, {}));
  FileIdentity identity;
  std::error_code error;
  if (!walk->system.identify(path, false, &identity, error)) {
    return walk->visit(pathAlone(path, true, error));
  }
  // A named link is looked at, not through, as a link found by the search
  // is, unless it leads to a folder: a shortcut to an archive is searched,
  // as find -H searches one (what it holds is then taken by the search's
  // rules, its own links passed over).
  if (identity.kind == FileKind::kLink) {
    FileIdentity target;
    if (!walk->system.identify(path, true, &target, error) || target.kind != FileKind::kFolder) {
      return setAside(walk, path, true, kLink);
    }
    identity = target;
  }
  if (identity.kind == FileKind::kFolder) {
    if (!walk->folders.insert(keyOf(identity)).second) return true;
    const std::shared_ptr<Folder> folder = walk->system.openFolder(path, error);
    platform::Folder::Hold held;
    if (folder == nullptr || !walk->system.hold(*folder, nullptr, &held, error)) {
      return walk->visit(pathAlone(path, true, error));
    }
    if (walk->everyEntry) {
      FoundFile start = pathAlone(path, true, {});
      start.identity = identity;
      return takeWholeFolder(walk, folder, std::move(start), &held);
    }
    return searchFolder(walk, folder, keyOf(identity), path, &held);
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
  if (!findNamedFile(walk->system, path, &folder, &name, &folderKey, &identity, error)) {
    return walk->visit(pathAlone(path, true, error));
  }
  if (identity.kind != FileKind::kRegular) {
    return setAside(walk, path, true, identity.kind == FileKind::kLink ? kLink : kSpecialFile);
  }
  // The same name twice is one file, taken once.
  if (!walk->namesTaken.insert({folderKey, name}).second) return setAside(walk, path, true, kMetAgain);
  if (walk->everyEntry) {
    FoundFile found{path, true, {}, nullptr, nullptr, folder, name, identity, false};
    found.repeat = !walk->takenFiles.insert(keyOf(identity)).second;
    return walk->visit(std::move(found));
  }
  return takeFile(walk, {path, true, {}, nullptr, nullptr, folder, name, identity, false});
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
  Walk walk{system, visit, removeLeftovers, {}, {}, {}, {}, {}, everyEntry, {}, 0};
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
    std::error_code error;
    std::shared_ptr<Folder> folder;
    std::string name;
    FileKey folderKey;
    if (std::strcmp(path, "-") != 0 && system.identify(path, false, &identity, error) &&
        identity.kind == FileKind::kRegular &&
        findNamedFile(system, path, &folder, &name, &folderKey, &identity, error)) {
      walk.namedNames.insert({folderKey, name});
    }
  }
  for (const char* path : paths) {
    if (!takeNamed(&walk, path)) return false;
  }
  return handOnAllWaiting(&walk);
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
