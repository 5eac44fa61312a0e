#include "files/tree_copy.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "files/show/shown_name.h"
#include "files/world_file.h"
#include "platform/platform.h"

namespace {

using FileKey = std::pair<uint64_t, uint64_t>;

// The copies made so far of a file with several names. A world name of a
// draft world gets the converted copy and every other name the copy as it
// is, as cp -a followed by --in-place on the copy gives: the names of each
// kind are one file, and the names of a file that is no draft world stay
// one file.
struct CopiedNames {
  std::optional<FirstName> converted;
  std::optional<FirstName> asItIs;
  bool noDraft = false;  // a world name of it was read and is no draft world
};

constexpr const char* kNoFolderInCopy = "not copied: its folder could not be made in the copy";
constexpr const char* kCopyInOriginals =
    "a folder of the copy, inside the originals; not copied into itself";
constexpr const char* kOriginalInCopy =
    "its place in the copy is a folder of the originals, inside the output folder; nothing written "
    "there";

FileKey keyOf(const platform::FileIdentity& identity) { return {identity.volume, identity.index}; }

// The last name of a path as named, without the separators that end it.
std::string lastNameOfPath(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == platform::pathSeparator())) {
    path.pop_back();
  }
  const size_t slash = path.find_last_of(std::string("/") + platform::pathSeparator());
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the spools that a killed run left in a folder of the copy.
void removeLeftSpools(const platform::Folder& folder) {
  std::vector<platform::FolderEntry> entries;
  if (folder.list(&entries)) return;  // the files written there say what is wrong
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name.compare(0, std::strlen(platform::kSpoolPrefix), platform::kSpoolPrefix) == 0) {
      (void)folder.removeLeftSpool(entry.name);  // one it cannot remove is not ours to
    }
  }
}

// Whether `folder` is one of the folders of `chain`.
bool chainHolds(const std::vector<platform::FileIdentity>& chain,
                const platform::FileIdentity& folder) {
  return std::any_of(chain.begin(), chain.end(), [&](const platform::FileIdentity& one) {
    return one.volume == folder.volume && one.index == folder.index;
  });
}

// Whether no path named lies on the way up from OUT (`outChain`), and OUT
// (`out`, null while it is not there) on none of theirs; says why not in
// *refusal.
bool pathsApartFromOut(const std::vector<const char*>& paths, const char* outputDir,
                       const std::vector<platform::FileIdentity>& outChain,
                       const platform::FileIdentity* out, std::string* refusal) {
  for (const char* path : paths) {
    platform::FileIdentity original;
    std::vector<platform::FileIdentity> chain;
    if (platform::identify(path, true, &original) || platform::folderChain(path, &chain)) {
      continue;  // the walk says what is wrong with it
    }
    if (original.kind == platform::FileKind::kFolder && chainHolds(outChain, original)) {
      *refusal = "the output folder " + shownName(outputDir) + " is inside " + shownName(path) +
                 "; nothing written";
      return false;
    }
    if (out != nullptr && chainHolds(chain, *out)) {
      *refusal = shownName(path) + " is inside the output folder " + shownName(outputDir) +
                 "; nothing written";
      return false;
    }
  }
  return true;
}

// What ".." cannot see: a folder of the originals mounted (bound) at OUT
// or on its way up. Every folder the copy would search is looked at, and
// kept in *originals for the copy to check its own against; false if OUT's
// way up meets one, with why in *refusal.
bool outNotMountedInOriginals(const std::vector<const char*>& paths, const char* outputDir,
                              const std::vector<platform::FileIdentity>& outChain,
                              std::vector<FileKey>* originals, std::string* refusal) {
  std::string named, through;
  walkFolders(paths, [&](FoundFile&& folder) {
    if (folder.kind != EntryKind::kFolderStart) return true;
    if (folder.named) named = folder.path;
    if (chainHolds(outChain, folder.identity)) {
      through = std::move(folder.path);
      return false;
    }
    originals->push_back(keyOf(folder.identity));
    return !platform::stopRequested();
  });
  if (through.empty()) return true;
  *refusal = "the output folder " + shownName(outputDir) + " is inside " + shownName(named) +
             " (" + shownName(through) + ", mounted on its way); nothing written";
  return false;
}

// Refuses a copy into one of its originals, or of a folder that holds the
// copy, before anything is written; true if it may go on, with the
// identities of the originals' folders, sorted, in *originals.
bool copyMayGo(const std::vector<const char*>& paths, const char* outputDir,
               std::vector<FileKey>* originals, std::string* refusal) {
  if (!platform::copiesTrees()) {
    *refusal = "-o: copies of trees are not made on this system";
    return false;
  }
  std::vector<platform::FileIdentity> outChain;
  if (const std::error_code error = platform::folderChain(outputDir, &outChain)) {
    *refusal = shownName(outputDir) + ": " + platform::errorText(error);
    return false;
  }
  platform::FileIdentity out;
  const bool outExists = !platform::identify(outputDir, true, &out);
  if (outExists && out.kind != platform::FileKind::kFolder) {
    *refusal = shownName(outputDir) + ": not a folder; nothing written";
    return false;
  }
  if (!pathsApartFromOut(paths, outputDir, outChain, outExists ? &out : nullptr, refusal) ||
      !outNotMountedInOriginals(paths, outputDir, outChain, originals, refusal)) {
    return false;
  }
  std::sort(originals->begin(), originals->end());
  return !platform::stopRequested();
}

}  // namespace

struct TreeCopy::Copies {
  std::mutex lock;
  std::map<FileKey, CopiedNames> byFile;  // by what each copy holds
};

std::string inCopyWords(const std::string& reason) {
  if (reason == platform::errorText(platform::Failure::kSwappedFile)) {
    return "replaced by another file or a link during the run; not copied";
  }
  if (reason == platform::errorText(platform::Failure::kChangedFile)) {
    return "changed while it was read; not copied, left for the next run";
  }
  return reason;
}

TreeCopy::TreeCopy() : copies_(std::make_unique<Copies>()) {}

TreeCopy::~TreeCopy() = default;

bool TreeCopy::start(const std::vector<const char*>& paths, const char* outputDir,
                     std::string* refusal) {
  if (!copyMayGo(paths, outputDir, &originals_, refusal)) return false;
  std::error_code error;
  root_ = platform::makeFolder(outputDir, error);
  platform::FileIdentity root;
  if (root_ != nullptr && !(error = root_->identify(".", &root))) {
    copyFolders_.insert(keyOf(root));
    return true;
  }
  *refusal = shownName(outputDir) + ": " + platform::errorText(error);
  return false;
}

void TreeCopy::place(FoundFile* file) {
  if (file->error || file->problem != nullptr || file->setAside != nullptr) return;
  if (file->kind == EntryKind::kFolderEnd) {
    placeFolderEnd(file);
    return;
  }
  const std::shared_ptr<platform::Folder> parent = parentInCopy(*file);
  if (file->kind == EntryKind::kFolderStart) {
    placeFolderStart(file, parent);
    return;
  }
  if (parent == nullptr) {
    file->problem = kNoFolderInCopy;
    return;
  }
  file->place.folder = parent;
  file->place.name = file->named ? lastNameOfPath(file->path) : file->name;
}

bool TreeCopy::searches(const platform::Folder& opened) {
  const bool refused = &opened == notSearched_;
  notSearched_ = nullptr;
  return !refused;
}

// Makes `folder` (null: none) the copy of the folder searched, held,
// through the ".." of the one held before where that lies in it.
void TreeCopy::holdSearched(std::shared_ptr<platform::Folder> folder) {
  platform::Folder::Hold held;
  if (folder != nullptr) held = platform::Folder::Hold(*folder, searched_.get());
  searchedHeld_ = std::move(held);
  searched_ = std::move(folder);
}

// The end of a folder: it takes the place its start made (one that could
// not be made has failed already), and the copy of the folder above, if it
// has one, is the one searched again.
void TreeCopy::placeFolderEnd(FoundFile* file) {
  const auto made = made_.find(file->opened.get());
  if (made != made_.end()) {
    file->place = made->second;
    made_.erase(made);
  }
  const auto above = file->named ? made_.end() : made_.find(file->folder.get());
  holdSearched(above == made_.end() ? nullptr : above->second.folder);
}

// The copy of the folder that `file` was found in: OUT for a path named on
// the command line, null when that folder has no copy.
std::shared_ptr<platform::Folder> TreeCopy::parentInCopy(const FoundFile& file) const {
  if (file.folder == nullptr || file.named) return root_;
  const auto made = made_.find(file.folder.get());
  return made == made_.end() ? nullptr : made->second.folder;
}

// The start of a folder: its copy made in `parent` (OUT itself for a path
// named), unless it is a folder of the copy or its place is one of the
// originals, and searched from now on.
void TreeCopy::placeFolderStart(FoundFile* file, const std::shared_ptr<platform::Folder>& parent) {
  CopyPlace place;
  std::error_code error;
  if (copyFolders_.count(keyOf(file->identity)) != 0) {
    // Reached from the originals, by a mount or a move made meanwhile.
    file->problem = kCopyInOriginals;
    notSearched_ = file->opened.get();
  } else if (file->named) {
    place.folder = root_;  // OUT itself keeps its own mode and times
  } else if (parent != nullptr && !(error = platform::folderTimes(*file->opened, &place.times))) {
    place.folder = platform::makeChildFolder(parent, file->name, error);
    // A folder that was there already may be an original, mounted there.
    platform::FileIdentity made;
    if (place.folder != nullptr && (error = place.folder->identify(".", &made))) {
      place.folder = nullptr;
    } else if (place.folder != nullptr &&
               std::binary_search(originals_.begin(), originals_.end(), keyOf(made))) {
      place.folder = nullptr;
      file->problem = kOriginalInCopy;
      notSearched_ = file->opened.get();
    } else if (place.folder != nullptr) {
      copyFolders_.insert(keyOf(made));
    }
  }
  if (place.folder != nullptr) removeLeftSpools(*place.folder);
  if (place.folder == nullptr && file->problem == nullptr) {
    if (error) {
      file->error = error;
    } else {
      file->problem = kNoFolderInCopy;
    }
  }
  file->place.folder = place.folder;
  file->place.name = file->name;
  holdSearched(place.folder);
  made_[file->opened.get()] = std::move(place);
}

std::error_code TreeCopy::finishFolder(const FoundFile& file) {
  if (file.named || file.place.folder == nullptr) return {};
  // Held before the last ones are let go, through them where they lie
  // inside (a folder that cannot be had back fails below).
  platform::Folder::Hold original(*file.opened, finishedOriginal_.get());
  platform::Folder::Hold copy(*file.place.folder, finishedCopy_.get());
  finishedOriginalHeld_ = std::move(original);
  finishedCopyHeld_ = std::move(copy);
  finishedOriginal_ = file.opened;
  finishedCopy_ = file.place.folder;
  return platform::copyFolderAccess(*file.opened, file.place.times, *file.place.folder);
}

void TreeCopy::noteCopied(const FoundFile& file, const FileOutcome& outcome) {
  if (file.folder == nullptr || file.identity.links <= 1 || file.kind != EntryKind::kFile ||
      (outcome.verdict != Verdict::kDraft && outcome.verdict != Verdict::kCopied)) {
    return;
  }
  const std::lock_guard<std::mutex> hold(copies_->lock);
  CopiedNames& copies = copies_->byFile[keyOf(file.identity)];
  std::optional<FirstName>& kind =
      outcome.verdict == Verdict::kDraft ? copies.converted : copies.asItIs;
  if (!kind.has_value()) {
    kind = FirstName{file.place.folder, file.place.name, outcome.verdict, outcome.writtenFile, {}};
  }
  if (outcome.verdict == Verdict::kCopied && isWorldName(file.name)) copies.noDraft = true;
}

FileOutcome TreeCopy::copyRepeat(const FoundFile& file, Workspace* space, bool keepDate) const {
  if (file.error || file.problem != nullptr) return workOnFile(file, Task::kCopy, space);
  CopiedNames copies;
  {
    const std::lock_guard<std::mutex> hold(copies_->lock);
    const auto copied = copies_->byFile.find(keyOf(file.identity));
    if (copied != copies_->byFile.end()) copies = copied->second;
  }
  std::optional<FirstName> first;
  if (!isWorldName(file.name)) {
    first = copies.asItIs;
  } else if (copies.converted.has_value()) {
    first = copies.converted;
  } else if (copies.asItIs.has_value() && (copies.noDraft || !isDraftWorld(file, space))) {
    first = copies.asItIs;
  }
  if (!first.has_value()) return workOnFile(file, Task::kCopy, space, keepDate);
  FileOutcome outcome;
  bool same = false;
  if (const std::error_code error = platform::linkNew(*first->folder, first->name, first->converted,
                                                      *file.place.folder, file.place.name, &same)) {
    outcome.message = platform::errorText(error);
    return outcome;
  }
  outcome.verdict = first->verdict;
  outcome.unchanged = same;
  return outcome;
}
