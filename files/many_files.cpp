#include "files/many_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bundle/bundle_reader.h"
#include "platform/platform.h"
#include "files/bundle_work.h"
#include "files/ordered_pool.h"
#include "files/show/quoted_name.h"
#include "files/show/run_progress.h"
#include "files/show/shown_name.h"
#include "files/tree_copy.h"
#include "files/world_file.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

using FileKey = std::pair<uint64_t, uint64_t>;

// Everything one run keeps. The counts and the progress line are read and
// changed by the Finish step of the pool, which takes the files one at a
// time and in order, and by the progress ticker, under `lock`.
struct ManyFilesRun {
  ManyFilesRun(const ManyFilesOptions& runOptions, const char* name, TreeCopy* treeCopy)
      : options(runOptions), programName(name), task(runOptions.task), copy(treeCopy) {}

  const ManyFilesOptions& options;
  const char* programName;
  Task task;
  TreeCopy* copy;  // -o: the copy's folders and its files with several names
  RunCounts counts;
  vrml_finalize::Report renamed;  // summed over the files converted
  // Its files are those that countsAsFile: of the first walk, and those
  // worked on so far (not those a stop left).
  RunProgress progress;
  std::mutex lock;
  std::vector<std::unique_ptr<Workspace>> spaces;  // one for each worker
  std::map<FileKey, FirstName> firstNames{};  // files with several names, by their first
};

// Whether the run writes files: --in-place and -o, which give every name of
// a file with several the same outcome.
bool writesFiles(Task task) { return task == Task::kInPlace || task == Task::kCopy; }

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

// Another name of a file whose first name this run has already worked on
// (the pool works on it only once every file before it is finished): the
// same verdict; a converted file is given this name too, so that the names
// stay one file, and converted on its own where that cannot be done (but
// not once a stop is asked for).
FileOutcome workOnRepeat(ManyFilesRun* run, const FoundFile& file, Workspace* space) {
  if (run->task == Task::kCopy) return run->copy->copyRepeat(file, space, run->options.keepDate);
  std::optional<FirstName> first;
  {
    const std::lock_guard<std::mutex> hold(run->lock);
    const auto found = run->firstNames.find(FileKey{file.identity.volume, file.identity.index});
    if (found != run->firstNames.end()) first = found->second;
  }
  FileOutcome outcome;
  if (first.has_value()) {
    outcome.verdict = first->verdict;
    if (first->verdict == Verdict::kFinal || first->verdict == Verdict::kNotDraft) {
      outcome.message = first->why;
      return outcome;
    }
    std::error_code error;
    if (first->verdict == Verdict::kDraft &&
        !(error = file.folder->linkOver(*first->folder, first->name, first->converted, file.name,
                                        file.identity))) {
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
      if (const std::error_code error = run->copy->finishFolder(file)) {
        ++run->counts.failed;
        say(std::string(run->programName) + ": " + shownName(file.path) +
            ": cannot keep its mode and times in the copy: " + platform::errorText(error) + "\n");
      }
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
  if (run->task == Task::kCopy) {
    run->copy->noteCopied(file, outcome);
  } else if (run->task == Task::kInPlace && !file.repeat && file.folder != nullptr &&
             file.identity.links > 1 && file.kind == EntryKind::kFile) {
    run->firstNames[FileKey{file.identity.volume, file.identity.index}] =
        FirstName{file.folder, file.name, outcome.verdict, outcome.writtenFile,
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

// Walks the run's paths as its task wants them walked; -o searches only the
// folders `search` lets it, and where the copy makes no links (Windows)
// passes a link over as a special file.
void walkRun(const ManyFilesRun& run, const FileVisitor& visit, WalkCounts* counts,
             const FolderGate& search = nullptr) {
  if (run.task == Task::kCopy) {
    const FileVisitor copied = [&visit](FoundFile&& file) {
      if (file.kind == EntryKind::kLink && !platform::copiesLinks()) file.kind = EntryKind::kSpecial;
      return visit(std::move(file));
    };
    walkEveryEntry(run.options.paths, copied, counts, diskWalkSystem(), search);
  } else {
    walkPaths(run.options.paths, visit, counts, run.task == Task::kInPlace, diskWalkSystem(),
              run.options.bundles);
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

// Whether `file`, as the walk found it, is a bundle: a regular file with
// a bundle's name, named on the command line or, with -b, found. --check,
// --diff and -o work on its members one after the other; --in-place
// rewrites it, on a worker as any file.
bool isBundle(const FoundFile& file, const ManyFilesOptions& options) {
  return (file.named || options.bundles) && file.folder != nullptr &&
         file.kind == EntryKind::kFile && !file.error && file.problem == nullptr &&
         file.setAside == nullptr && bundle::isBundleName(file.name);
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
    if (writesFiles(run->task) && file.repeat) return workOnRepeat(run, file, space);
    if (run->task == Task::kInPlace && isBundle(file, run->options)) {
      return rewriteBundle(file, space, run->options.keepDate);
    }
    return workOnFile(file, run->task, space, run->options.keepDate);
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

// A bundle: its members worked on one after the other, in the order
// stored, each finished as a file found in a folder is. The workers are
// idle meanwhile (the pool was drained), so the first one's buffers serve.
void workOnNamedBundle(ManyFilesRun* run, const FoundFile& file) {
  workOnBundle(file, run->task, run->spaces.front().get(), run->options.keepDate,
               [run](const FoundFile& member, FileOutcome&& outcome) {
                 const std::lock_guard<std::mutex> hold(run->lock);
                 if (outcome.verdict == Verdict::kSkipped) {
                   // A device or a FIFO: counted as a folder's special files are.
                   ++run->counts.specialFiles;
                   if (!run->options.quiet) {
                     say(std::string(run->programName) + ": " + shownName(member.path) + ": " +
                         outcome.message + "\n");
                   }
                   return;
                 }
                 finishFile(run, member, std::move(outcome));
               });
  const std::lock_guard<std::mutex> hold(run->lock);
  run->progress.fileDone(file.path);
}

// Works on every file the walk finds, `jobs` at once, and takes the
// outcomes in the order found; returns what the walk counted.
WalkCounts workOnEveryFile(ManyFilesRun* run) {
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
        if (run->task == Task::kCopy) run->copy->place(&file);
        if (run->task != Task::kInPlace && isBundle(file, run->options)) {
          pool.drain();  // what came before is said first
          workOnNamedBundle(run, file);
          return !platform::stopRequested();
        }
        // Another name of a file is worked on once its first is finished.
        const bool inTurn = writesFiles(run->task) && file.repeat;
        pool.add(std::move(file), inTurn);
        return !platform::stopRequested();
      },
      &walked, [run](const platform::Folder& opened) {
        // Asked of each folder right after place took it.
        return run->copy->searches(opened);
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

// Below this many open files a run cannot hold one file, its spool, the
// folders they are in and the standard streams at once: it would wait for
// a descriptor that only it could give back.
constexpr int kFewestOpenFiles = 16;

int runManyFiles(const ManyFilesOptions& options, const char* programName) {
  // A stop between files still ends with the summary.
  platform::deferStops();
  if (platform::openFileLimit() < kFewestOpenFiles) {
    say(std::string(programName) + ": only " + std::to_string(platform::openFileLimit()) +
        " open files allowed (ulimit -n); a run over many files needs " +
        std::to_string(kFewestOpenFiles) + "; nothing done\n");
    return kManyFilesError;
  }
  TreeCopy copy;
  std::string refusal;
  if (options.task == Task::kCopy && !copy.start(options.paths, options.outputDir, &refusal)) {
    if (!refusal.empty()) say(std::string(programName) + ": " + refusal + "\n");
    return kManyFilesError;
  }
  ManyFilesRun run(options, programName, &copy);
  prepareRun(&run);
  const WalkCounts walked = workOnEveryFile(&run);
  run.counts.skipped = walked.skipped;
  run.counts.leftoversRemoved = walked.leftoversRemoved;
  return endRun(&run);
}
