// -o: the copy of the trees named, made beside the walk of the originals.
// One TreeCopy owns each folder of the copy from start to end: it makes the
// folder as the walk enters the original, hands its place on to the entry
// of the walk leaving it, and gives it the original's mode and times once
// everything inside is finished. It also keeps the copies made of a file
// with several names, so that its other names are linked to them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files/file_outcome.h"
#include "files/tree_walk.h"
#include "stream/file_pipeline.h"

// A failure's reason as the copy's messages put it: an original swapped
// meanwhile is left out of the copy, not left as it is.
std::string inCopyWords(const std::string& reason);

class TreeCopy {
 public:
  TreeCopy();
  ~TreeCopy();
  TreeCopy(const TreeCopy&) = delete;
  TreeCopy& operator=(const TreeCopy&) = delete;

  // Before the walk, on the run's thread: refuses a copy into one of its
  // originals, or of a folder that holds the copy, and makes the output
  // folder OUT. False if the copy may not go on, with what to say (after
  // the program's name) in *refusal, which a stop leaves empty.
  bool start(const std::vector<const char*>& paths, const char* outputDir, std::string* refusal);

  // On the walk's thread, each entry as it is found: says where it lands
  // in the copy (file->place), or why nowhere (file->problem or ->error).
  // A folder entered is made in the copy, unless it is one of the copy's
  // own or its place is one of the originals', and its copy is held open
  // while the original is searched; a folder left is given the place made
  // for it, with the original's times as they were before it was searched.
  void place(FoundFile* file);

  // On the walk's thread, right after place took a folder entered: whether
  // the walk searches it.
  bool searches(const platform::Folder& opened);

  // In the pool's finishing step, which takes one entry at a time in the
  // order found, so that everything inside a folder is finished before the
  // walk's entry leaving it: a folder left gets the original's mode and
  // times, the last step that writes in it; fails if that did. A path
  // named (OUT itself) and a folder not made keep theirs.
  [[nodiscard]] std::error_code finishFolder(const FoundFile& file);

  // In the finishing step: keeps the first copy of each kind (converted, or
  // as it is) of a file with several names, whichever name made it.
  void noteCopied(const FoundFile& file, const FileOutcome& outcome);

  // On a worker's thread, once every entry before it is finished: another
  // name of a file with several. The copy's names of one file are one file
  // too, made by a link to the copy of the same kind; a world name whose
  // file is not known to be a draft or not is read as far as its header
  // first, and a name with no copy to link to is copied on its own.
  FileOutcome copyRepeat(const FoundFile& file, Workspace* space, bool keepDate) const;

 private:
  using FileKey = std::pair<uint64_t, uint64_t>;

  void holdSearched(std::shared_ptr<platform::Folder> folder);
  void placeFolderStart(FoundFile* file, const std::shared_ptr<platform::Folder>& parent);
  void placeFolderEnd(FoundFile* file);
  std::shared_ptr<platform::Folder> parentInCopy(const FoundFile& file) const;

  // The walk's thread alone (and start, before it).
  std::shared_ptr<platform::Folder> root_;  // OUT
  std::map<const platform::Folder*, CopyPlace> made_;  // by the original, while it is searched
  // What keeps the copy out of its originals, whatever mounts and links
  // lead where, by the folders' identities (device and inode), as cp -a
  // does: the originals' folders, found before anything was written and
  // sorted, none of which ever takes anything of the copy; and the copy's
  // folders, OUT and each one made or entered since, none of which is
  // ever searched as an original.
  std::vector<FileKey> originals_;
  std::set<FileKey> copyFolders_;
  // The original just handed on as entered, if it is not to be searched.
  const platform::Folder* notSearched_ = nullptr;
  // The copy of the folder the walk searches, held as the walk holds the
  // original: what is found there after a folder below is copied finds it
  // open, and the copy of the folder above is had back through its ".."
  // as the walk comes up, in one step however deep the tree (from the top
  // down, a 30,000-level copy took half a million opens).
  std::shared_ptr<platform::Folder> searched_;
  platform::Folder::Hold searchedHeld_;  // let go before the folder

  // The finishing step alone: the last folder finished, its original and
  // its copy, kept open: the next one finished is most often the folder
  // that holds both, had back through their ".." in one step each, not
  // from the top of the tree down (which cost a 3,000-level copy 300,000
  // opens).
  std::shared_ptr<platform::Folder> finishedOriginal_, finishedCopy_;
  platform::Folder::Hold finishedOriginalHeld_, finishedCopyHeld_;  // let go before the folders

  // The copies of files with several names: written by the finishing step,
  // read by the workers, under a lock of their own.
  struct Copies;
  std::unique_ptr<Copies> copies_;
};
