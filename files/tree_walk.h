// Finding the files to work on from the paths of the command line: a file
// is taken as named, a folder is searched for worlds.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Whether a name found in a folder is a world's: *.wrl, *.wrz, *.wrl.gz, *.vrml.gz or
// *.vrml, in any case.
bool isWorldName(std::string_view name);

// One file to work on, or a path that could not be searched.
struct FoundFile {
  std::string path;     // as named, or the folder's path, '/' and the names below it
  bool named;           // named on the command line, not found by searching
  int error;            // not 0: this path could not be looked at, for this errno
  const char* problem;  // not null: this path is no file to work on, for this reason
};

// Takes each file in order; false to stop the walk.
using FileVisitor = std::function<bool(FoundFile&& file)>;

// Walks the command line's paths in order and hands each file to `visit`:
// a path that is no folder as it is (links followed; one that is no regular
// file with a problem), and in each folder,
// depth first and in byte order of names, the regular files with world
// names, links neither followed nor taken. A file or folder reached a
// second time is skipped. Returns false if `visit` stopped it. `skipped`,
// unless null, gets the number of world names passed over: links, special
// files and files reached again.
bool walkPaths(const std::vector<const char*>& paths, const FileVisitor& visit,
               uint64_t* skipped = nullptr);
