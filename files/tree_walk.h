// Finding the files to work on from the paths of the command line: a file
// is taken as named, a folder is searched for worlds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/walk_system.h"
#include "platform/platform.h"

// Whether a name found in a folder is a world's: *.wrl, *.wrz, *.wrl.gz,
// *.vrml.gz or *.vrml, in any case.
bool isWorldName(std::string_view name);

// What a found entry is: a file to work on, or, in a walk of every entry
// (the copy of -o), a folder entered or left, a symbolic link, or a
// special file (a device, a FIFO, a socket).
enum class EntryKind { kFile, kFolderStart, kFolderEnd, kLink, kSpecial };

// -o: where an entry lands in the copy; set by the run, not by the walk.
struct CopyPlace {
  std::shared_ptr<platform::Folder> folder;  // the copy's folder that takes it; null: nowhere
  std::string name;
  platform::FileTimes times;  // kFolderEnd: the original's, taken before it was searched
};

// One file to work on, or a path that could not be searched.
struct FoundFile {
  std::string path;     // as named, or the folder's path, '/' and the names below it: for messages
  bool named = false;   // named on the command line, not found by searching
  std::error_code error;  // set: this path could not be looked at, for this error
  const char* problem = nullptr;  // not null: this path is no file to work on, for this reason
  // Not null: a name passed over, and why (a link, a special file, a name
  // met again); counted as skipped, and nothing is done to it.
  const char* setAside = nullptr;
  // Where the file is, for everything done to it (null for standard
  // input): its folder, open, and its name there; and which file the walk
  // saw under that name, so that no other is worked on.
  std::shared_ptr<platform::Folder> folder;
  std::string name;
  platform::FileIdentity identity;
  // Another name of a file handed on earlier in this walk.
  bool repeat = false;
  EntryKind kind = EntryKind::kFile;
  // A member of a bundle, not a file of its own (files/bundle_work.h).
  bool inBundle = false;
  // kFolderStart and kFolderEnd: the folder itself, open (`folder` and
  // `name` are where it was found; a folder named on the command line has
  // no `folder`).
  std::shared_ptr<platform::Folder> opened{};
  CopyPlace place{};
};

// Takes each file in order; false to stop the walk.
using FileVisitor = std::function<bool(FoundFile&& file)>;

// What the walk did besides finding files.
struct WalkCounts {
  uint64_t leftoversRemoved = 0;  // spools left by runs of ours that were killed
  uint64_t skipped = 0;           // world names passed over: links, special files, names met again
};

// Walks the command line's paths in order and hands each file to `visit`:
// a path that is no folder as it is (links followed; one that is no regular
// file set aside), and in each folder, depth first and in byte order
// of names, the regular files with world names, links neither followed nor
// taken. Each folder is opened from its parent's handle and each file
// named in its folder's, so that nothing it finds leads out of the tree
// however the tree changes meanwhile. A folder reached a second time is
// skipped, and so is a name named a second time; a file with several
// names is held back until all of them are found (or the walk ends), then
// handed on with its further names as repeats, one after the other; another
// name of a file already handed on is a repeat. The world names passed over
// (links, special files, names met again) are handed on too, set aside
// with the reason, in their place. With `removeLeftovers`,
// spools that killed runs of ours left in a searched folder are removed.
// What it passed over and removed is counted in *counts unless it is null,
// however the walk ends. Returns false if `visit` stopped it. The folders
// are reached through `system`: the disk's, or in tests folders held in
// memory.
// With `bundlesToo`, a bundle's name (bundle/bundle_reader.h) is taken as
// a world's is.
bool walkPaths(const std::vector<const char*>& paths, const FileVisitor& visit,
               WalkCounts* counts = nullptr, bool removeLeftovers = false,
               WalkSystem& system = diskWalkSystem(), bool bundlesToo = false);

// walkEveryEntry: whether the folder `opened`, just handed on as entered,
// is searched.
using FolderGate = std::function<bool(const platform::Folder& opened)>;

// The walk of walkPaths, for a copy of the tree: every entry of each folder
// is handed on, in the same order and by the same rules, whatever its name,
// links as links and special files as such; a folder is handed on as it is
// entered, with its contents after it, and again once they are all handed
// on. Nothing is removed, and nothing is held back: the originals never
// change, so a further name of a file is a repeat where it is found. A
// folder that `search`, when given, refuses is handed on as left at once,
// with nothing from inside it.
bool walkEveryEntry(const std::vector<const char*>& paths, const FileVisitor& visit,
                    WalkCounts* counts = nullptr, WalkSystem& system = diskWalkSystem(),
                    const FolderGate& search = nullptr);

// The walk of walkEveryEntry, folders alone: each folder below the paths,
// and each path that is one, is handed on as it is entered (and not again
// as left); files are neither looked at nor handed on, errors are.
bool walkFolders(const std::vector<const char*>& paths, const FileVisitor& visit,
                 WalkSystem& system = diskWalkSystem());
