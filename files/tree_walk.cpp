#include "files/tree_walk.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "bundle/bundle_reader.h"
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
  FoundFile found;
  found.path = path;
  found.named = named;
  found.error = error;
  found.problem = problem;
  return found;
}

// The reasons a world name is passed over.
constexpr const char* kLink = "a symbolic link";
constexpr const char* kSpecialFile = "a special file";
constexpr const char* kMetAgain = "a name met again";
// -o: a folder of the originals whose entries are in the copy already.
constexpr const char* kFolderMetAgain = "a folder reached a second time, copied once";
constexpr const char* kNamedToo = "named on the command line too";

// A file with several names, held back until the walk has found them all.
struct Waiting {
  uint64_t order = 0;  // files held back before it
  std::vector<FoundFile> names;
};

// A folder the walk is in: the one searched (the last of Walk::levels)
// and those it lies in. Kept per level is only what the way back up needs:
// the folder, its name in the one above, what it is, and its entries not
// taken yet; its path is the start of Walk::path, not a copy of its own, so
// that a tree thousands of levels deep costs memory in step with its depth.
struct Level {
  std::shared_ptr<Folder> folder;
  FileIdentity identity;
  std::string name;  // in the folder above; empty for a folder named on the command line
  size_t pathLength = 0;  // Walk::path is this folder's path up to here
  // Held while this is the folder searched, and again on the way back up;
  // let go while a folder below is.
  platform::Folder::Hold held;
  std::vector<platform::FolderEntry> entries;  // not taken yet, the next one last
};

// What a walk hands on: the worlds, every entry, or the folders alone.
enum class Mode { kWorlds, kEveryEntry, kFolders };

// What the walk has met, so that nothing is taken twice. Files found in
// folders are remembered only when they have other names too: the named
// ones are known from the start, and a folder is never searched twice, so
// a file with one name cannot come round again. Memory then grows with the
// folders, not with the files.
struct Walk {
  Walk(WalkSystem& system, const FileVisitor& visit, bool removeLeftovers, Mode mode,
       const FolderGate* search)
      : system(system), visit(visit), removeLeftovers(removeLeftovers), mode(mode), search(search) {}

  WalkSystem& system;
  const FileVisitor& visit;
  bool removeLeftovers;
  WalkCounts counts;
  std::set<NameKey> namedNames;  // every file named on the command line, by folder and name
  std::set<NameKey> namesTaken;  // the named ones taken so far
  std::set<FileKey> takenFiles;  // named ones taken, and found ones with several names
  std::set<FileKey> folders;     // every folder entered
  Mode mode = Mode::kWorlds;
  const FolderGate* search = nullptr;  // walkEveryEntry: which folders handed on are searched
  bool bundlesToo = false;             // walkPaths: bundles' names are taken as worlds' are
  // Files with several names not all found yet. Only their folders' places
  // are kept, not open folders: any number may wait.
  std::map<FileKey, Waiting> waiting;
  uint64_t waited = 0;
  // The folders searched now, from the one named down to the one searched
  // (the last), and the path of the entry taken there.
  std::vector<Level> levels;
  std::string path;
};

// Hands on every name of a file held back: the first as the file, the
// others as its repeats, one after the other; all of them even where the
// visitor asks the walk to stop after the first, so that a run stopped
// meanwhile can still give its other names what became of the first, and
// the names stay one file.
bool handOnWaiting(Walk* walk, Waiting&& file) {
  bool goOn = true;
  bool first = true;
  for (FoundFile& name : file.names) {
    name.repeat = !first;
    first = false;
    goOn = walk->visit(std::move(name)) && goOn;
  }
  return goOn;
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

// A folder found in the one searched, opened and held, for the walk to go
// down into.
struct Below {
  std::shared_ptr<Folder> folder;
  FileIdentity identity;
  platform::Folder::Hold held;
};

// Walk::path as the path of the entry `name` of the folder searched.
void pathOfEntry(Walk* walk, const std::string& name) {
  std::string& path = walk->path;
  path.resize(walk->levels.back().pathLength);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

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

// The folder of the walk's level number `level`, as a walk of every entry
// hands it on, as `kind`, with Walk::path as its path.
FoundFile levelFound(const Walk& walk, size_t level, EntryKind kind) {
  const Level& at = walk.levels[level];
  FoundFile found = level == 0 ? pathAlone(walk.path, true, {})
                               : entryOf(walk.path, walk.levels[level - 1].folder, at.name,
                                         at.identity, kind);
  found.identity = at.identity;
  found.kind = kind;
  found.opened = at.folder;
  return found;
}

bool setAside(Walk* walk, const std::string& path, bool named, const char* why);

// Opens and holds the folder `name` of the folder searched, found to be
// `identity`, into *below, unless it was met before. False if `visit`
// stopped the walk; *below is left empty when there is nothing to go
// down into (met before, gone, or handed on with the error that kept it
// shut).
bool openBelow(Walk* walk, const std::string& name, const FileIdentity& identity, Below* below) {
  if (!walk->folders.insert(keyOf(identity)).second) {
    // A folder met again: only the copy counts it, as an entry passed over.
    if (walk->mode == Mode::kEveryEntry) return setAside(walk, walk->path, false, kFolderMetAgain);
    return true;
  }
  std::error_code error;
  std::shared_ptr<Folder> child =
      walk->system.openChild(walk->levels.back().folder, name, identity, error);
  platform::Folder::Hold childHeld;
  if (child == nullptr || (error = walk->system.hold(*child, nullptr, &childHeld))) {
    if (walk->system.isNoSuchFile(error)) return true;
    return walk->visit(pathAlone(walk->path, false, error));
  }
  below->folder = std::move(child);
  below->identity = identity;
  below->held = std::move(childHeld);
  return true;
}

// Takes one entry of the folder searched in a walk of every entry. Links
// are looked at, never through. Another name of a file found earlier is
// marked a repeat at once: the originals never change in a copy, so
// nothing is held back, and each file comes before its folder's end.
bool takeAnyEntry(Walk* walk, const platform::FolderEntry& entry, Below* below) {
  const Level& level = walk->levels.back();
  FileIdentity identity;
  std::error_code error;
  if ((error = walk->system.identifyIn(*level.folder, entry.name, &identity))) {
    if (walk->system.isNoSuchFile(error)) return true;
    return walk->visit(pathAlone(walk->path, false, error));
  }
  switch (identity.kind) {
    case FileKind::kFolder:
      return openBelow(walk, entry.name, identity, below);
    case FileKind::kLink:
      return walk->visit(entryOf(walk->path, level.folder, entry.name, identity, EntryKind::kLink));
    case FileKind::kRegular: {
      if (walk->namedNames.count({keyOf(level.identity), entry.name}) != 0) {
        return setAside(walk, walk->path, false, kNamedToo);
      }
      FoundFile found = entryOf(walk->path, level.folder, entry.name, identity, EntryKind::kFile);
      found.repeat = identity.links > 1 && !walk->takenFiles.insert(keyOf(identity)).second;
      return walk->visit(std::move(found));
    }
    default:
      return walk->visit(entryOf(walk->path, level.folder, entry.name, identity, EntryKind::kSpecial));
  }
}

// Takes one entry of the folder searched in a walk of the folders alone:
// a folder, or an entry the listing does not say is none.
bool takeFolderEntry(Walk* walk, const platform::FolderEntry& entry, Below* below) {
  if (entry.kind != FileKind::kFolder && entry.kind != FileKind::kUnknown) return true;
  FileIdentity identity;
  std::error_code error;
  if ((error = walk->system.identifyIn(*walk->levels.back().folder, entry.name, &identity))) {
    if (walk->system.isNoSuchFile(error)) return true;
    return walk->visit(pathAlone(walk->path, false, error));
  }
  if (identity.kind != FileKind::kFolder) return true;
  return openBelow(walk, entry.name, identity, below);
}

// Counts a world name passed over, and hands it on with `why`.
bool setAside(Walk* walk, const std::string& path, bool named, const char* why) {
  ++walk->counts.skipped;
  FoundFile file = pathAlone(path, named, {});
  file.setAside = why;
  return walk->visit(std::move(file));
}

// Takes one entry of the folder searched, if it is a world or a folder.
// Links are looked at, never through.
bool takeEntry(Walk* walk, const platform::FolderEntry& entry, Below* below) {
  const std::string& path = walk->path;
  const bool world =
      isWorldName(entry.name) || (walk->bundlesToo && bundle::isBundleName(entry.name));
  if (entry.kind != FileKind::kFolder && entry.kind != FileKind::kUnknown &&
      !(entry.kind == FileKind::kRegular && world)) {
    // A link or a special file with a world's name.
    if (world) return setAside(walk, path, false, entry.kind == FileKind::kLink ? kLink : kSpecialFile);
    return true;
  }
  const Level& level = walk->levels.back();
  FileIdentity identity;
  std::error_code error;
  if ((error = walk->system.identifyIn(*level.folder, entry.name, &identity))) {
    // Gone since the folder was read: nothing to do.
    if (walk->system.isNoSuchFile(error)) return true;
    return walk->visit(pathAlone(path, false, error));
  }
  if (identity.kind == FileKind::kFolder) return openBelow(walk, entry.name, identity, below);
  if (!world) return true;
  // A link, a device or a FIFO with a world's name, or a file named on the
  // command line, which is taken where it is named.
  if (identity.kind != FileKind::kRegular) {
    return setAside(walk, path, false, identity.kind == FileKind::kLink ? kLink : kSpecialFile);
  }
  if (walk->namedNames.count({keyOf(level.identity), entry.name}) != 0) {
    return setAside(walk, path, false, kNamedToo);
  }
  return takeFile(walk, entryOf(path, level.folder, entry.name, identity, EntryKind::kFile));
}

// Makes the folder open and held in `held` the one searched, with
// Walk::path its path: in a walk of every entry or of the folders hands it
// on as entered, then lists it (a listing that fails is handed on, and the
// folder left as if empty), unless the gate of a walk of every entry says
// it is not searched. False if `visit` stopped the walk.
bool enter(Walk* walk, std::shared_ptr<Folder> folder, const FileIdentity& identity,
           std::string name, platform::Folder::Hold&& held) {
  walk->levels.emplace_back();
  Level& level = walk->levels.back();
  level.folder = std::move(folder);
  level.identity = identity;
  level.name = std::move(name);
  level.pathLength = walk->path.size();
  level.held = std::move(held);
  if (walk->mode != Mode::kWorlds &&
      !walk->visit(levelFound(*walk, walk->levels.size() - 1, EntryKind::kFolderStart))) {
    return false;
  }
  if (walk->search != nullptr && *walk->search && !(*walk->search)(*level.folder)) return true;
  std::error_code error;
  if ((error = walk->system.list(*level.folder, &level.entries))) {
    level.entries.clear();
    return walk->visit(pathAlone(walk->path, false, error));
  }
  // Taken from the back, each name freed once it is.
  std::sort(level.entries.begin(), level.entries.end(),
            [](const auto& a, const auto& b) { return a.name > b.name; });
  return true;
}

// Leaves the folder searched, all of it taken: a walk of every entry hands
// it on again, and the folder above, if any, is had back through this
// one's ".." and searched on; if it cannot be (moved or replaced while
// this one was searched), the rest of it is left and handed on with why.
// False if `visit` stopped the walk.
bool leave(Walk* walk) {
  const size_t last = walk->levels.size() - 1;
  walk->path.resize(walk->levels[last].pathLength);
  if (walk->mode == Mode::kEveryEntry &&
      !walk->visit(levelFound(*walk, last, EntryKind::kFolderEnd))) {
    return false;
  }
  if (last == 0) {
    walk->levels.pop_back();
    return true;
  }
  Level& here = walk->levels[last];
  Level& above = walk->levels[last - 1];
  const std::error_code lost = walk->system.hold(
      *above.folder, here.held.held() ? here.folder.get() : nullptr, &above.held);
  walk->levels.pop_back();
  if (!lost) return true;
  above.entries.clear();
  walk->path.resize(above.pathLength);
  return walk->visit(pathAlone(walk->path, false, lost));
}

// Searches the folder named `path` on the command line, open and held in
// `held`, and everything below it, depth first and in byte order of names,
// one level at a time with no call for each: a tree may be deeper than
// any stack. The folder searched is held and the others let go, so that
// the walk holds two folders open however deep it goes (one above is had
// back through the ".." of the one below).
bool searchTree(Walk* walk, const char* path, std::shared_ptr<Folder> folder,
                const FileIdentity& identity, platform::Folder::Hold&& held) {
  walk->path = path;
  // However the walk ends, the deepest folder goes first: each holds the
  // one it was opened from.
  struct Unwind {
    std::vector<Level>& levels;
    ~Unwind() {
      while (!levels.empty()) levels.pop_back();
    }
  } unwind{walk->levels};
  if (!enter(walk, std::move(folder), identity, std::string(), std::move(held))) return false;
  while (!walk->levels.empty()) {
    Level& level = walk->levels.back();
    if (level.entries.empty()) {
      if (!leave(walk)) return false;
      continue;
    }
    const platform::FolderEntry entry = std::move(level.entries.back());
    level.entries.pop_back();
    // Spools of ours are passed over by a search for worlds; a copy takes
    // every entry, a name like a spool's too, as cp -a would.
    if (walk->mode == Mode::kWorlds &&
        entry.name.compare(0, std::strlen(platform::kSpoolPrefix), platform::kSpoolPrefix) == 0) {
      // Only a run that may write removes them.
      if (walk->removeLeftovers && walk->system.removeLeftSpool(*level.folder, entry.name)) {
        ++walk->counts.leftoversRemoved;
      }
      continue;
    }
    pathOfEntry(walk, entry.name);
    Below below;
    const bool goOn = walk->mode == Mode::kEveryEntry ? takeAnyEntry(walk, entry, &below)
                      : walk->mode == Mode::kFolders  ? takeFolderEntry(walk, entry, &below)
                                                      : takeEntry(walk, entry, &below);
    if (!goOn) return false;
    if (below.folder == nullptr) continue;
    level.held.release();
    if (!enter(walk, std::move(below.folder), below.identity, entry.name, std::move(below.held))) {
      return false;
    }
  }
  return true;
}

// The folder a named file is in, open, its name there and what both are;
// false with error set.
bool findNamedFile(WalkSystem& system, const char* path, std::shared_ptr<Folder>* folder,
                   std::string* name, FileKey* folderKey, FileIdentity* identity,
                   std::error_code& error) {
  FileIdentity folderIdentity;
  if ((error = system.openNamedFile(path, folder, name)) ||
      (error = system.identifyIn(**folder, ".", &folderIdentity)) ||
      (error = system.identifyIn(**folder, *name, identity))) {
    return false;
  }
  *folderKey = keyOf(folderIdentity);
  return true;
}

// Takes one path of the command line: a file as it is, a folder searched.
bool takeNamed(Walk* walk, const char* path) {
  if (std::strcmp(path, "-") == 0) {
    return walk->mode == Mode::kFolders || walk->visit(pathAlone(path, true, {}));
  }
  FileIdentity identity;
  std::error_code error;
  if ((error = walk->system.identify(path, false, &identity))) {
    return walk->visit(pathAlone(path, true, error));
  }
  // A named link is looked at, not through, as a link found by the search
  // is, whatever it leads to: find names the links it matches, a link to a
  // folder under a world's name among them. A shortcut to a folder is
  // searched when named with a slash at its end ("shortcut/"), which the
  // system follows.
  if (identity.kind == FileKind::kLink) return setAside(walk, path, true, kLink);
  if (identity.kind == FileKind::kFolder) {
    if (!walk->folders.insert(keyOf(identity)).second) {
      return walk->mode == Mode::kEveryEntry ? setAside(walk, path, true, kFolderMetAgain) : true;
    }
    std::shared_ptr<Folder> folder = walk->system.openFolder(path, error);
    platform::Folder::Hold held;
    if (folder == nullptr || (error = walk->system.hold(*folder, nullptr, &held))) {
      return walk->visit(pathAlone(path, true, error));
    }
    return searchTree(walk, path, std::move(folder), identity, std::move(held));
  }
  if (walk->mode == Mode::kFolders) return true;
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
  FoundFile found = entryOf(path, folder, name, identity, EntryKind::kFile);
  found.named = true;
  if (walk->mode == Mode::kEveryEntry) {
    found.repeat = !walk->takenFiles.insert(keyOf(identity)).second;
    return walk->visit(std::move(found));
  }
  return takeFile(walk, std::move(found));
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
             bool removeLeftovers, Mode mode, WalkSystem& system, const FolderGate* search = nullptr,
             bool bundlesToo = false) {
  Walk walk(system, visit, removeLeftovers, mode, search);
  walk.bundlesToo = bundlesToo;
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
    if (std::strcmp(path, "-") != 0 && !(error = system.identify(path, false, &identity)) &&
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
               WalkCounts* counts, bool removeLeftovers, WalkSystem& system, bool bundlesToo) {
  return walkAll(paths, visit, counts, removeLeftovers, Mode::kWorlds, system, nullptr, bundlesToo);
}

bool walkEveryEntry(const std::vector<const char*>& paths, const FileVisitor& visit,
                    WalkCounts* counts, WalkSystem& system, const FolderGate& search) {
  return walkAll(paths, visit, counts, false, Mode::kEveryEntry, system, &search);
}

bool walkFolders(const std::vector<const char*>& paths, const FileVisitor& visit,
                 WalkSystem& system) {
  return walkAll(paths, visit, nullptr, false, Mode::kFolders, system);
}
