#include "files/many_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "files/ordered_pool.h"
#include "files/show/quoted_name.h"
#include "files/show/run_progress.h"
#include "files/show/shown_name.h"
#include "files/world_file.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

using FileKey = std::pair<uint64_t, uint64_t>;

// The first name found of a file that has several, and what became of it.
struct FirstName {
  std::shared_ptr<platform::Folder> folder;
  std::string name;
  Verdict verdict;
  platform::FileIdentity converted;
  std::string why;  // a file left: the reason, for -v
};

// -o: the copies made so far of a file with several names. A world name of
// a draft world gets the converted copy and every other name the copy as it
// is, as cp -a followed by --in-place on the copy gives: the names of each
// kind are one file, and the names of a file that is no draft world stay
// one file.
struct CopiedNames {
  std::optional<FirstName> converted;
  std::optional<FirstName> asItIs;
  bool noDraft = false;  // a world name of it was read and is no draft world
};


// Everything one run keeps. The counts and the progress line are read and
// changed by the Finish step of the pool, which takes the files one at a
// time and in order, and by the progress ticker, under `lock`.
struct ManyFilesRun {
  ManyFilesRun(const ManyFilesOptions& runOptions, const char* name)
      : options(runOptions), programName(name), task(runOptions.task) {}

  const ManyFilesOptions& options;
  const char* programName;
  Task task;
  RunCounts counts;
  vrml_finalize::Report renamed;  // summed over the files converted
  // Its files are those that countsAsFile: of the first walk, and those
  // worked on so far (not those a stop left).
  RunProgress progress;
  std::mutex lock;
  std::vector<std::unique_ptr<Workspace>> spaces;  // one for each worker
  std::map<FileKey, FirstName> firstNames{};  // files with several names, by their first
  std::map<FileKey, CopiedNames> copiedNames{};  // -o: likewise, by what each copy holds
  // -o: the last folder finished, its original and its copy, kept open:
  // the next one finished is most often the folder that holds both, had
  // back through their ".." in one step each, not from the top of the
  // tree down (which cost a 3,000-level copy 300,000 opens).
  std::shared_ptr<platform::Folder> finishedOriginal, finishedCopy;
  platform::Folder::Hold finishedOriginalHeld, finishedCopyHeld;  // let go before the folders
};

// Whether the run writes files: --in-place and -o, which give every name of
// a file with several the same outcome.
bool writesFiles(Task task) { return task == Task::kInPlace || task == Task::kCopy; }

// -o: the copy's folders, made as the walk enters the originals, so that a
// file's folder is there before any worker writes into it.
struct CopyFolders {
  std::shared_ptr<platform::Folder> root;  // OUT
  std::map<const platform::Folder*, CopyPlace> made;  // by the original, while it is searched
  // What keeps the copy out of its originals, whatever mounts and links
  // lead where, by the folders' identities (device and inode), as cp -a
  // does: the originals' folders, found before anything was written and
  // sorted, none of which ever takes anything of the copy; and the copy's
  // folders, OUT and each one made or entered since, none of which is
  // ever searched as an original.
  std::vector<FileKey> originals;
  std::set<FileKey> copyFolders;
  // The original just handed on as entered, if it is not to be searched.
  const platform::Folder* notSearched = nullptr;
  // The copy of the folder the walk searches, held as the walk holds the
  // original: what is found there after a folder below is copied finds it
  // open, and the copy of the folder above is had back through its ".."
  // as the walk comes up, in one step however deep the tree (from the top
  // down, a 30,000-level copy took half a million opens).
  std::shared_ptr<platform::Folder> searched;
  platform::Folder::Hold searchedHeld;  // let go before the folder
};

// Makes `folder` (null: none) the copy of the folder searched, held,
// through the ".." of the one held before where that lies in it.
void holdSearched(CopyFolders* copy, std::shared_ptr<platform::Folder> folder) {
  platform::Folder::Hold held;
  if (folder != nullptr) held = platform::Folder::Hold(*folder, copy->searched.get());
  copy->searchedHeld = std::move(held);
  copy->searched = std::move(folder);
}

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
  std::error_code error;
  if (!folder.list(&entries, error)) return;  // the files written there say what is wrong
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name.compare(0, std::strlen(platform::kSpoolPrefix), platform::kSpoolPrefix) == 0) {
      folder.removeLeftSpool(entry.name);
    }
  }
}

// The end of a folder: it takes the place its start made (one that could
// not be made has failed already), and the copy of the folder above, if it
// has one, is the one searched again.
void placeFolderEnd(CopyFolders* copy, FoundFile* file) {
  const auto made = copy->made.find(file->opened.get());
  if (made != copy->made.end()) {
    file->place = made->second;
    copy->made.erase(made);
  }
  const auto above = file->named ? copy->made.end() : copy->made.find(file->folder.get());
  holdSearched(copy, above == copy->made.end() ? nullptr : above->second.folder);
}

// The copy of the folder that `file` was found in: OUT for a path named on
// the command line, null when that folder has no copy.
std::shared_ptr<platform::Folder> parentInCopy(const CopyFolders& copy, const FoundFile& file) {
  if (file.folder == nullptr || file.named) return copy.root;
  const auto made = copy.made.find(file.folder.get());
  return made == copy.made.end() ? nullptr : made->second.folder;
}

// The start of a folder: its copy made in `parent` (OUT itself for a path
// named), unless it is a folder of the copy or its place is one of the
// originals, and searched from now on.
void placeFolderStart(CopyFolders* copy, FoundFile* file,
                      const std::shared_ptr<platform::Folder>& parent) {
  CopyPlace place;
  std::error_code error;
  if (copy->copyFolders.count(keyOf(file->identity)) != 0) {
    // Reached from the originals, by a mount or a move made meanwhile.
    file->problem = kCopyInOriginals;
    copy->notSearched = file->opened.get();
  } else if (file->named) {
    place.folder = copy->root;  // OUT itself keeps its own mode and times
  } else if (parent != nullptr &&
             platform::folderTimes(*file->opened, &place.times, error)) {
    place.folder = platform::makeChildFolder(parent, file->name, error);
    // A folder that was there already may be an original, mounted there.
    platform::FileIdentity made;
    if (place.folder != nullptr && !place.folder->identify(".", &made, error)) {
      place.folder = nullptr;
    } else if (place.folder != nullptr &&
               std::binary_search(copy->originals.begin(), copy->originals.end(), keyOf(made))) {
      place.folder = nullptr;
      file->problem = kOriginalInCopy;
      copy->notSearched = file->opened.get();
    } else if (place.folder != nullptr) {
      copy->copyFolders.insert(keyOf(made));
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
  holdSearched(copy, place.folder);
  copy->made[file->opened.get()] = std::move(place);
}

// Says where `file` lands in the copy, making the folder it opens there.
void placeInCopy(CopyFolders* copy, FoundFile* file) {
  if (file->error || file->problem != nullptr || file->setAside != nullptr) return;
  if (file->kind == EntryKind::kFolderEnd) {
    placeFolderEnd(copy, file);
    return;
  }
  const std::shared_ptr<platform::Folder> parent = parentInCopy(*copy, *file);
  if (file->kind == EntryKind::kFolderStart) {
    placeFolderStart(copy, file, parent);
    return;
  }
  if (parent == nullptr) {
    file->problem = kNoFolderInCopy;
    return;
  }
  file->place.folder = parent;
  file->place.name = file->named ? lastNameOfPath(file->path) : file->name;
}

// Descriptors one worker may hold at once (the file, a second handle on
// it, the spool, its folder opened again, the lock of a named spool or a
// link's), and those kept for the walk's two folders, the folders kept open
// for a while, the copy's folder searched, the last folder a copy finished
// and its original, and the standard ones.
constexpr int kDescriptorsPerJob = 5;
constexpr int kDescriptorsKept = 64;

// The files at once: as asked, else two per processor (files wait on the
// disk, for a rename or a new folder entry, as much as on a processor: with
// two to a processor, one works while the other waits; 10,000 small worlds
// on 2 processors: 6.1 s with 4 jobs, 6.8 s with 2); never more than the
// open-file limit leaves room for.
int jobsFor(int asked) {
  const int wanted = asked > 0 ? asked : std::min(2 * platform::processorCount(), kMaxJobs);
  const int room = (platform::openFileLimit() - kDescriptorsKept) / kDescriptorsPerJob;
  return std::max(1, std::min(wanted, room));
}

// -o: another name of a file that has several. The copy's names of one file
// are one file too, made by a link to the copy of the same kind; a world
// name whose file is not known to be a draft or not is read as far as its
// header first.
FileOutcome copyRepeat(ManyFilesRun* run, const FoundFile& file, const CopiedNames& copies,
                       Workspace* space) {
  if (file.error || file.problem != nullptr) return workOnFile(file, run->task, space);
  std::optional<FirstName> first;
  if (!isWorldName(file.name)) {
    first = copies.asItIs;
  } else if (copies.converted.has_value()) {
    first = copies.converted;
  } else if (copies.asItIs.has_value() && (copies.noDraft || !isDraftWorld(file, space))) {
    first = copies.asItIs;
  }
  if (!first.has_value()) return workOnFile(file, run->task, space, run->options.keepDate);
  FileOutcome outcome;
  bool same = false;
  std::error_code error;
  if (!platform::linkNew(*first->folder, first->name, first->converted, *file.place.folder,
                         file.place.name, &same, error)) {
    outcome.message = platform::errorText(error);
    return outcome;
  }
  outcome.verdict = first->verdict;
  outcome.unchanged = same;
  return outcome;
}

// Another name of a file whose first name this run has already worked on
// (the pool works on it only once every file before it is finished): the
// same verdict; a converted file is given this name too, so that the names
// stay one file, and converted on its own where that cannot be done (but
// not once a stop is asked for).
FileOutcome workOnRepeat(ManyFilesRun* run, const FoundFile& file, Workspace* space) {
  std::optional<FirstName> first;
  CopiedNames copies;
  {
    const std::lock_guard<std::mutex> hold(run->lock);
    const FileKey key{file.identity.volume, file.identity.index};
    const auto found = run->firstNames.find(key);
    if (found != run->firstNames.end()) first = found->second;
    const auto copied = run->copiedNames.find(key);
    if (copied != run->copiedNames.end()) copies = copied->second;
  }
  if (run->task == Task::kCopy) return copyRepeat(run, file, copies, space);
  FileOutcome outcome;
  if (first.has_value()) {
    outcome.verdict = first->verdict;
    if (first->verdict == Verdict::kFinal || first->verdict == Verdict::kNotDraft) {
      outcome.message = first->why;
      return outcome;
    }
    std::error_code error;
    if (first->verdict == Verdict::kDraft &&
        file.folder->linkOver(*first->folder, first->name, first->converted, file.name,
                              file.identity, error)) {
      return outcome;
    }
    if (error == platform::Failure::kSwappedFile) {
      outcome.verdict = Verdict::kFailed;
      outcome.message = platform::errorText(error);
      return outcome;
    }
  }
  if (platform::stopRequested()) {
    outcome.verdict = Verdict::kNotReached;
    return outcome;
  }
  return workOnFile(file, run->task, space, run->options.keepDate);
}

// Standard error is unbuffered: one call writes one whole message.
void say(const std::string& message) { std::fwrite(message.data(), 1, message.size(), stderr); }

bool writeStandardOutput(const char* bytes, size_t size) {
  std::fwrite(bytes, 1, size, stdout);
  return true;
}

std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

}  // namespace

void printCheckedName(const std::string& path, bool nullSeparated) {
  const std::string entry = checkListEntry(path, nullSeparated);
  std::fwrite(entry.data(), 1, entry.size(), stdout);
}

namespace {

// -o: a folder of the copy gets its original's access and times once
// everything in it is finished, as the last step that writes in it.
void finishCopiedFolder(ManyFilesRun* run, const FoundFile& file) {
  if (file.named || file.place.folder == nullptr) return;
  // Held before the last ones are let go, through them where they lie
  // inside (a folder that cannot be had back fails below).
  platform::Folder::Hold original(*file.opened, run->finishedOriginal.get());
  platform::Folder::Hold copy(*file.place.folder, run->finishedCopy.get());
  run->finishedOriginalHeld = std::move(original);
  run->finishedCopyHeld = std::move(copy);
  run->finishedOriginal = file.opened;
  run->finishedCopy = file.place.folder;
  std::error_code error;
  if (platform::copyFolderAccess(*file.opened, file.place.times, *file.place.folder, error)) return;
  ++run->counts.failed;
  say(std::string(run->programName) + ": " + shownName(file.path) +
      ": cannot keep its mode and times in the copy: " + platform::errorText(error) + "\n");
}

// -o: a failure's reason as the copy's messages put it: an original swapped
// meanwhile is left out of the copy, not left as it is.
std::string inCopyWords(const std::string& reason) {
  if (reason == platform::errorText(platform::Failure::kSwappedFile)) {
    return "replaced by another file or a link during the run; not copied";
  }
  if (reason == platform::errorText(platform::Failure::kChangedFile)) {
    return "changed while it was read; not copied, left for the next run";
  }
  return reason;
}

// -o: what is not a file of its own; true if `file` was one of those.
bool finishOtherEntry(ManyFilesRun* run, const FoundFile& file, const FileOutcome& outcome) {
  if (run->task != Task::kCopy || outcome.verdict == Verdict::kFailed ||
      outcome.verdict == Verdict::kNotReached) {
    return false;
  }
  switch (file.kind) {
    case EntryKind::kFolderStart:
      return true;
    case EntryKind::kFolderEnd:
      finishCopiedFolder(run, file);
      return true;
    case EntryKind::kSpecial:
      ++run->counts.specialFiles;
      if (!run->options.quiet) {
        say(std::string(run->programName) + ": " + shownName(file.path) +
            ": a special file (device, FIFO or socket), not copied\n");
      }
      return true;
    default:
      return false;
  }
}

// A file converted, found to need it, or already in the copy.
void finishConverted(ManyFilesRun* run, const FoundFile& file, FileOutcome* outcome) {
  if (outcome->unchanged) {
    ++run->counts.alreadyCopied;
    return;
  }
  if (run->task == Task::kDiff && !writeFileDiff(&outcome->diff, writeStandardOutput)) {
    // The scratch file that held the diff failed, and part of it may
    // have been written; standard output's own failures are found at
    // the end.
    ++run->counts.failed;
    say(std::string(run->programName) + ": " + shownName(file.path) +
        ": cannot keep its diff: " + platform::errorText(outcome->diff.text.error()) + "\n");
    return;
  }
  ++run->counts.converted;
  run->renamed += outcome->report;
  if (run->task == Task::kCheck && !run->options.quiet) {
    printCheckedName(file.path, run->options.nullSeparated);
  }
  if (writesFiles(run->task) && run->options.verbose) say("Converted " + shownName(file.path) + "\n");
}

void finishFile(ManyFilesRun* run, const FoundFile& file, FileOutcome&& outcome) {
  run->progress.clear();
  const FileKey key{file.identity.volume, file.identity.index};
  if (run->task == Task::kCopy && file.folder != nullptr && file.identity.links > 1 &&
      file.kind == EntryKind::kFile &&
      (outcome.verdict == Verdict::kDraft || outcome.verdict == Verdict::kCopied)) {
    // The first copy of each kind, whichever name made it.
    CopiedNames& copies = run->copiedNames[key];
    std::optional<FirstName>& kind =
        outcome.verdict == Verdict::kDraft ? copies.converted : copies.asItIs;
    if (!kind.has_value()) {
      kind = FirstName{file.place.folder, file.place.name, outcome.verdict, outcome.writtenFile, {}};
    }
    if (outcome.verdict == Verdict::kCopied && isWorldName(file.name)) copies.noDraft = true;
  } else if (run->task == Task::kInPlace && !file.repeat && file.folder != nullptr &&
             file.identity.links > 1 && file.kind == EntryKind::kFile) {
    run->firstNames[key] = FirstName{file.folder, file.name, outcome.verdict, outcome.writtenFile,
                                     outcome.verdict == Verdict::kFailed ? std::string() : outcome.message};
  }
  if (finishOtherEntry(run, file, outcome)) return;
  if (!outcome.note.empty()) {
    say(std::string(run->programName) + ": " + shownName(file.path) + ": " + outcome.note + "\n");
  }
  switch (outcome.verdict) {
    case Verdict::kFailed:
      ++run->counts.failed;
      say(std::string(run->programName) + ": " + shownName(file.path) + ": " +
          (run->task == Task::kCopy ? inCopyWords(outcome.message) : outcome.message) + "\n");
      break;
    case Verdict::kFinal:
      ++run->counts.final;
      if (run->options.verbose) say("Left " + shownName(file.path) + ": " + outcome.message + "\n");
      break;
    case Verdict::kNotDraft:
      ++run->counts.notDraft;
      if (run->options.verbose) say("Left " + shownName(file.path) + ": " + outcome.message + "\n");
      break;
    case Verdict::kSkipped:
      // Counted by the walk.
      if (run->options.verbose) say("Skipped " + shownName(file.path) + ": " + outcome.message + "\n");
      break;
    case Verdict::kNotReached:
      break;
    case Verdict::kCopied:
      ++(outcome.unchanged ? run->counts.alreadyCopied : run->counts.copied);
      break;
    case Verdict::kDraft:
      finishConverted(run, file, &outcome);
      break;
  }
}

}  // namespace

namespace {

// Whether `folder` is one of the folders of `chain`.
bool chainHolds(const std::vector<platform::FileIdentity>& chain,
                const platform::FileIdentity& folder) {
  return std::any_of(chain.begin(), chain.end(), [&](const platform::FileIdentity& one) {
    return one.volume == folder.volume && one.index == folder.index;
  });
}

// -o: whether no path named lies on the way up from OUT (`outChain`), and
// OUT (`out`, null while it is not there) on none of theirs; says so if not.
bool pathsApartFromOut(const ManyFilesOptions& options, const std::string& prefix,
                       const std::vector<platform::FileIdentity>& outChain,
                       const platform::FileIdentity* out) {
  std::error_code error;
  for (const char* path : options.paths) {
    platform::FileIdentity original;
    std::vector<platform::FileIdentity> chain;
    if (!platform::identify(path, true, &original, error) ||
        !platform::folderChain(path, &chain, error)) {
      continue;  // the walk says what is wrong with it
    }
    if (original.kind == platform::FileKind::kFolder && chainHolds(outChain, original)) {
      say(prefix + "the output folder " + shownName(options.outputDir) + " is inside " +
          shownName(path) + "; nothing written\n");
      return false;
    }
    if (out != nullptr && chainHolds(chain, *out)) {
      say(prefix + shownName(path) + " is inside the output folder " + shownName(options.outputDir) +
          "; nothing written\n");
      return false;
    }
  }
  return true;
}

// -o: what ".." cannot see: a folder of the originals mounted (bound) at
// OUT or on its way up. Every folder the copy would search is looked at,
// and kept in *originals for the copy to check its own against; false if
// OUT's way up meets one, having said so.
bool outNotMountedInOriginals(const ManyFilesOptions& options, const std::string& prefix,
                              const std::vector<platform::FileIdentity>& outChain,
                              std::vector<FileKey>* originals) {
  std::string named, through;
  walkFolders(options.paths, [&](FoundFile&& folder) {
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
  say(prefix + "the output folder " + shownName(options.outputDir) + " is inside " +
      shownName(named) + " (" + shownName(through) + ", mounted on its way); nothing written\n");
  return false;
}

// -o: refuses a copy into one of its originals, or of a folder that holds
// the copy, before anything is written; true if it may go on, with the
// identities of the originals' folders, sorted, in *originals.
bool copyMayGo(const ManyFilesOptions& options, const char* programName,
               std::vector<FileKey>* originals) {
  const std::string prefix = std::string(programName) + ": ";
  if (!platform::copiesTrees()) {
    say(prefix + "-o: copies of trees are not made on this system\n");
    return false;
  }
  std::vector<platform::FileIdentity> outChain;
  std::error_code error;
  if (!platform::folderChain(options.outputDir, &outChain, error)) {
    say(prefix + shownName(options.outputDir) + ": " + platform::errorText(error) + "\n");
    return false;
  }
  platform::FileIdentity out;
  const bool outExists = platform::identify(options.outputDir, true, &out, error);
  if (outExists && out.kind != platform::FileKind::kFolder) {
    say(prefix + shownName(options.outputDir) + ": not a folder; nothing written\n");
    return false;
  }
  if (!pathsApartFromOut(options, prefix, outChain, outExists ? &out : nullptr) ||
      !outNotMountedInOriginals(options, prefix, outChain, originals)) {
    return false;
  }
  std::sort(originals->begin(), originals->end());
  return !platform::stopRequested();
}

// -o: checks the copy may be made and makes its folder OUT; true if it may go on.
bool startCopy(const ManyFilesOptions& options, const char* programName, CopyFolders* copy) {
  if (!copyMayGo(options, programName, &copy->originals)) return false;
  std::error_code error;
  copy->root = platform::makeFolder(options.outputDir, error);
  platform::FileIdentity root;
  if (copy->root != nullptr && copy->root->identify(".", &root, error)) {
    copy->copyFolders.insert(keyOf(root));
    return true;
  }
  say(std::string(programName) + ": " + shownName(options.outputDir) + ": " +
      platform::errorText(error) + "\n");
  return false;
}

// Walks the run's paths as its task wants them walked; -o searches only the
// folders `search` lets it.
void walkRun(const ManyFilesRun& run, const FileVisitor& visit, WalkCounts* counts,
             const FolderGate& search = nullptr) {
  if (run.task == Task::kCopy) {
    walkEveryEntry(run.options.paths, visit, counts, diskWalkSystem(), search);
  } else {
    walkPaths(run.options.paths, visit, counts, run.task == Task::kInPlace);
  }
}

// Whether the progress line counts `file` among the files: not a name the
// walk passed over, nor the entry or the end of a folder (-o).
bool countsAsFile(const FoundFile& file) {
  return file.setAside == nullptr && file.kind != EntryKind::kFolderStart &&
         file.kind != EntryKind::kFolderEnd;
}

// Gives the run its workers, each with its buffers; with the progress line,
// a first walk counts the files, so that the line knows the total.
void prepareRun(ManyFilesRun* run) {
  const auto threads = static_cast<size_t>(jobsFor(run->options.jobs));
  run->progress.setUp(threads, !run->options.quiet);
  for (size_t worker = 0; worker < threads; ++worker) {
    run->spaces.push_back(std::make_unique<Workspace>());
    run->progress.watch(worker, &run->spaces.back()->bytesRead, &run->spaces.back()->textRead);
  }
  if (!run->progress.shown()) return;
  walkRun(
      *run,
      [&](FoundFile&& file) {
        if (countsAsFile(file)) run->progress.addToTotal(file.identity.size);
        return !platform::stopRequested();
      },
      nullptr);
  run->progress.startClock();
}

// The pool's work on one file, on worker number `worker`'s thread.
FileOutcome workOnOne(ManyFilesRun* run, const FoundFile& file, int worker) {
  // Once a stop is asked for, only the other names of a file converted in
  // place are still worked on: each gets the new text by a link, never by
  // a conversion of its own, so that names that were one file stay one.
  if (platform::stopRequested() && !(run->task == Task::kInPlace && file.repeat)) {
    FileOutcome outcome;
    outcome.verdict = Verdict::kNotReached;
    return outcome;
  }
  Workspace* space = run->spaces[static_cast<size_t>(worker)].get();
  const auto work = [&] {
    return writesFiles(run->task) && file.repeat ? workOnRepeat(run, file, space)
                                                 : workOnFile(file, run->task, space, run->options.keepDate);
  };
  if (!run->progress.shown()) return work();
  const auto number = static_cast<size_t>(worker);
  {
    const std::lock_guard<std::mutex> hold(run->lock);
    run->progress.nameFile(number, file.path);
  }
  run->progress.startFile(number);
  FileOutcome outcome = work();
  run->progress.endFile(number, file.identity.size);
  return outcome;
}

// Works on every file the walk finds, `jobs` at once, and takes the
// outcomes in the order found; returns what the walk counted.
WalkCounts workOnEveryFile(ManyFilesRun* run, CopyFolders* copy) {
  WalkCounts walked;
  const ProgressTicker ticker(run->progress.shown(), [run] {
    const std::lock_guard<std::mutex> hold(run->lock);
    run->progress.draw();
  });
  OrderedPool pool(
      static_cast<int>(run->spaces.size()),
      [run](const FoundFile& file, int worker) { return workOnOne(run, file, worker); },
      [run](const FoundFile& file, FileOutcome&& outcome) {
        const std::lock_guard<std::mutex> hold(run->lock);
        const bool reached = outcome.verdict != Verdict::kNotReached;
        finishFile(run, file, std::move(outcome));
        if (countsAsFile(file) && reached) run->progress.fileDone(file.path);
      });
  walkRun(
      *run,
      [&](FoundFile&& file) {
        if (run->task == Task::kCopy) placeInCopy(copy, &file);
        // Another name of a file is worked on once its first is finished.
        const bool inTurn = writesFiles(run->task) && file.repeat;
        pool.add(std::move(file), inTurn);
        return !platform::stopRequested();
      },
      &walked, [copy](const platform::Folder& opened) {
        // Asked of each folder right after placeInCopy took it.
        const bool refused = &opened == copy->notSearched;
        copy->notSearched = nullptr;
        return !refused;
      });
  pool.drain();
  return walked;
}

// What the run says once it is over: the names' report, the summary line and
// where it was stopped; returns the exit status.
int endRun(ManyFilesRun* run) {
  run->progress.clear();
  const bool stopped = platform::stopRequested();
  if (run->options.verbose) say(run->renamed.text());
  if (!run->options.quiet) say(summaryLine(run->task, run->counts));
  if (stopped) {
    const uint64_t left = run->progress.notDone();
    say(std::string(run->programName) + ": interrupted; " +
        (run->progress.shown()
             ? plural(left, " file", " files") + " not reached, left as they were\n"
             : "the files not reached are as they were\n"));
  }
  const bool outputWritten = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (!outputWritten) say(std::string(run->programName) + ": standard output: cannot be written\n");
  return exitStatus(run->task, run->counts, stopped, outputWritten);
}


}  // namespace

std::string summaryLine(Task task, const RunCounts& counts) {
  if (task == Task::kCopy) {
    return std::to_string(counts.converted) + " converted, " + std::to_string(counts.copied) +
           " copied, " + std::to_string(counts.alreadyCopied) + " already in the copy, " +
           std::to_string(counts.skipped + counts.specialFiles) + " skipped, " +
           std::to_string(counts.failed) + " failed\n";
  }
  if (task != Task::kInPlace) return "";
  return std::to_string(counts.converted) + " converted, " + std::to_string(counts.final) +
         " already final, " + plural(counts.notDraft, " not a draft world, ", " not draft worlds, ") +
         std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.failed) + " failed" +
         (counts.leftoversRemoved == 0
              ? std::string()
              : ", " + plural(counts.leftoversRemoved, " spool", " spools") +
                    " of killed runs removed") +
         "\n";
}

int exitStatus(Task task, const RunCounts& counts, bool stopped, bool outputWritten) {
  if (!outputWritten || counts.failed > 0 || stopped) return kManyFilesError;
  return (task == Task::kCheck || task == Task::kDiff) && counts.converted > 0 ? kManyFilesFound
                                                                                : kManyFilesClean;
}

int runManyFiles(const ManyFilesOptions& options, const char* programName) {
  // A stop between files still ends with the summary.
  platform::deferStops();
  CopyFolders copy;
  if (options.task == Task::kCopy && !startCopy(options, programName, &copy)) {
    return kManyFilesError;
  }
  ManyFilesRun run(options, programName);
  prepareRun(&run);
  const WalkCounts walked = workOnEveryFile(&run, &copy);
  run.counts.skipped = walked.skipped;
  run.counts.leftoversRemoved = walked.leftoversRemoved;
  return endRun(&run);
}
