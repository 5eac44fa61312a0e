#include "files/many_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "files/ordered_pool.h"
#include "files/show/progress_line.h"
#include "files/show/quoted_name.h"
#include "files/show/shown_name.h"
#include "files/world_file.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

using Clock = std::chrono::steady_clock;
using FileKey = std::pair<uint64_t, uint64_t>;

// The first name found of a file that has several, and what became of it.
struct FirstName {
  std::shared_ptr<platform::Folder> folder;
  std::string name;
  Verdict verdict;
  platform::FileIdentity converted;
};

// A file that takes longer than this shows how far it has got.
constexpr std::chrono::seconds kLongFile{1};
// How often the progress line is redrawn while no file finishes.
constexpr std::chrono::milliseconds kTick{250};

// What one worker is on, for the progress line: the file and when it was
// started (0: none), and its buffers, which count the text read.
struct WorkerState {
  std::string path;  // changed under the run's lock
  std::atomic<int64_t> startedAt{0};
  const Workspace* space = nullptr;
};

// Everything one run keeps. The counts are read and changed by the Finish
// step of the pool, which takes the files one at a time and in order, and
// by the progress ticker, under `lock`.
struct ArchiveRun {
  ArchiveRun(const ManyFilesRun& runLine, const char* name)
      : line(runLine), programName(name), task(runLine.task) {}

  const ManyFilesRun& line;
  const char* programName;
  Task task;
  uint64_t total = 0;  // files the first walk found
  uint64_t converted = 0, final = 0, notDraft = 0, skipped = 0, failed = 0, notReached = 0;
  uint64_t done = 0;
  vrml_finalize::Report renamed;  // summed over the files converted
  ProgressLine progress{};
  bool showProgress = false;
  Clock::time_point start = Clock::now();
  std::string lastPath;
  std::mutex lock;
  std::vector<WorkerState> workers;
  std::map<FileKey, FirstName> firstNames{};  // files with several names, by their first
  Workspace* finishSpace = nullptr;         // for the names converted on their own below
};

// Descriptors one worker may hold at once (the file, a second handle on
// it, the spool, its folder, a link's), and those kept for the walk's two
// folders, the folders kept open for a while and the standard ones.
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

// Another name of a file whose first name this run has already worked on:
// the same verdict; a converted file is given this name too, so that the
// names stay one file, and converted on its own where that cannot be done.
FileOutcome settleRepeat(ArchiveRun* run, const FoundFile& file) {
  const auto first = run->firstNames.find({file.identity.volume, file.identity.index});
  if (first != run->firstNames.end()) {
    const FirstName& earlier = first->second;
    FileOutcome outcome;
    outcome.verdict = earlier.verdict;
    if (earlier.verdict == Verdict::kFinal || earlier.verdict == Verdict::kNotDraft) {
      return outcome;
    }
    int error = 0;
    if (earlier.verdict == Verdict::kConverted &&
        file.folder->linkOver(*earlier.folder, earlier.name, earlier.converted, file.name,
                              file.identity, &error)) {
      return outcome;
    }
    if (error == platform::kSwappedFile) {
      outcome.verdict = Verdict::kFailed;
      outcome.message = platform::errorText(error);
      return outcome;
    }
  }
  return workOnFile(file, run->task, run->finishSpace, run->line.keepDate);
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

std::string timeLeft(const ArchiveRun& run, Clock::time_point now) {
  return timeLeftNote(std::chrono::duration_cast<std::chrono::milliseconds>(now - run.start),
                      run.done, run.total);
}

// With the lock held: the line as it stands, with the file under way the
// longest when it has taken more than a second.
void drawProgress(ArchiveRun* run) {
  const Clock::time_point now = Clock::now();
  const int64_t nowCount = now.time_since_epoch().count();
  const WorkerState* longest = nullptr;
  for (const WorkerState& worker : run->workers) {
    const int64_t started = worker.startedAt.load(std::memory_order_relaxed);
    if (started == 0 || Clock::duration(nowCount - started) < kLongFile) continue;
    if (longest == nullptr || started < longest->startedAt.load(std::memory_order_relaxed)) {
      longest = &worker;
    }
  }
  const uint64_t total = std::max(run->total, run->done);
  if (longest == nullptr) {
    run->progress.show(run->done, total, run->lastPath, timeLeft(*run, now));
    return;
  }
  const uint64_t read = longest->space->textRead.load(std::memory_order_relaxed);
  run->progress.show(run->done, total, shownName(longest->path) + ", " + megabytesNote(read) + " read",
                     timeLeft(*run, now));
}

}  // namespace

void printCheckedName(const std::string& path, bool nullSeparated) {
  const std::string entry = checkListEntry(path, nullSeparated);
  std::fwrite(entry.data(), 1, entry.size(), stdout);
}

namespace {

void finishFile(ArchiveRun* run, const FoundFile& file, FileOutcome&& outcome) {
  run->progress.clear();
  if (run->task == Task::kConvert && file.repeat && outcome.verdict != Verdict::kNotReached) {
    outcome = settleRepeat(run, file);
  }
  if (run->task == Task::kConvert && !file.repeat && file.folder != nullptr &&
      file.identity.links > 1) {
    run->firstNames[{file.identity.volume, file.identity.index}] =
        FirstName{file.folder, file.name, outcome.verdict, outcome.converted};
  }
  if (!outcome.note.empty()) {
    say(std::string(run->programName) + ": " + shownName(file.path) + ": " + outcome.note + "\n");
  }
  switch (outcome.verdict) {
    case Verdict::kFailed:
      ++run->failed;
      say(std::string(run->programName) + ": " + shownName(file.path) + ": " + outcome.message +
          "\n");
      break;
    case Verdict::kFinal:
      ++run->final;
      break;
    case Verdict::kNotDraft:
      ++run->notDraft;
      break;
    case Verdict::kNotReached:
      ++run->notReached;
      break;
    case Verdict::kConverted:
      if (run->task == Task::kDiff && !writeFileDiff(&outcome.diff, writeStandardOutput)) {
        // The scratch file that held the diff failed, and part of it may
        // have been written; standard output's own failures are found at
        // the end.
        ++run->failed;
        say(std::string(run->programName) + ": " + shownName(file.path) +
            ": cannot keep its diff: " + platform::errorText(outcome.diff.text.error()) + "\n");
        break;
      }
      ++run->converted;
      run->renamed += outcome.report;
      if (run->task == Task::kCheck) printCheckedName(file.path, run->line.nullSeparated);
      if (run->task == Task::kConvert && run->line.verbose) say("Converted " + shownName(file.path) + "\n");
      break;
  }
}

// Redraws the progress line while no file finishes, so that a long file
// shows it is moving; ends when told.
class Ticker {
 public:
  explicit Ticker(ArchiveRun* run) : run_(run) {
    if (run->showProgress) thread_ = std::thread([this] { loop(); });
  }
  ~Ticker() {
    {
      const std::lock_guard<std::mutex> hold(run_->lock);
      ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  void loop() {
    std::unique_lock<std::mutex> hold(run_->lock);
    while (!ending_) {
      wake_.wait_for(hold, kTick);
      if (!ending_) drawProgress(run_);
    }
  }

  ArchiveRun* run_;
  bool ending_ = false;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace

int runManyFiles(const ManyFilesRun& line, const char* programName) {
  // A stop between files still ends with the summary.
  platform::deferStops();
  const Task task = line.task;
  ArchiveRun run(line, programName);
  run.showProgress = !line.quiet && run.progress.active();
  const int threads = jobsFor(line.jobs);
  std::vector<std::unique_ptr<Workspace>> spaces;
  for (int thread = 0; thread < threads; ++thread) spaces.push_back(std::make_unique<Workspace>());
  // With one thread the work is done where the results are taken.
  std::unique_ptr<Workspace> finishSpace;
  if (threads > 1 && task == Task::kConvert) finishSpace = std::make_unique<Workspace>();
  run.finishSpace = threads > 1 ? finishSpace.get() : spaces[0].get();
  WalkCounts walked;
  run.workers = std::vector<WorkerState>(static_cast<size_t>(threads));
  for (int thread = 0; thread < threads; ++thread) {
    run.workers[static_cast<size_t>(thread)].space = spaces[static_cast<size_t>(thread)].get();
  }
  // A first walk counts the files, so that the progress line knows the total.
  if (run.showProgress) {
    walkPaths(line.paths, [&](FoundFile&&) {
      ++run.total;
      return !platform::stopRequested();
    });
    run.start = Clock::now();
  }
  {
    const Ticker ticker(&run);
    OrderedPool pool(
        threads,
        [&](const FoundFile& file, int worker) {
          if (platform::stopRequested()) {
            FileOutcome outcome;
            outcome.verdict = Verdict::kNotReached;
            return outcome;
          }
          // Another name of a file is settled once its first is.
          if (task == Task::kConvert && file.repeat) return FileOutcome{};
          if (!run.showProgress) {
            return workOnFile(file, task, spaces[static_cast<size_t>(worker)].get(), line.keepDate);
          }
          WorkerState& state = run.workers[static_cast<size_t>(worker)];
          {
            const std::lock_guard<std::mutex> hold(run.lock);
            state.path = file.path;
          }
          state.startedAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
          FileOutcome outcome =
              workOnFile(file, task, spaces[static_cast<size_t>(worker)].get(), line.keepDate);
          state.startedAt.store(0, std::memory_order_relaxed);
          return outcome;
        },
        [&](const FoundFile& file, FileOutcome&& outcome) {
          const std::lock_guard<std::mutex> hold(run.lock);
          finishFile(&run, file, std::move(outcome));
          ++run.done;
          if (run.showProgress) {
            run.lastPath = shownName(file.path);
            drawProgress(&run);
          }
        });
    walkPaths(
        line.paths,
        [&](FoundFile&& file) {
          pool.add(std::move(file));
          return !platform::stopRequested();
        },
        &walked, task == Task::kConvert);
    run.skipped = walked.skipped;
    pool.drain();
  }
  run.progress.clear();

  const bool stopped = platform::stopRequested();
  if (line.verbose) say(run.renamed.text());
  if (task == Task::kConvert && !line.quiet) {
    say(std::to_string(run.converted) + " converted, " + std::to_string(run.final) +
        " already final, " + plural(run.notDraft, " not a draft world, ", " not draft worlds, ") +
        std::to_string(run.skipped) + " skipped, " + std::to_string(run.failed) + " failed" +
        (walked.leftoversRemoved == 0
             ? std::string()
             : ", " + plural(walked.leftoversRemoved, " spool", " spools") +
                   " of killed runs removed") +
        "\n");
  }
  if (stopped) {
    const uint64_t left =
        run.total > run.done - run.notReached ? run.total - (run.done - run.notReached) : 0;
    say(std::string(programName) + ": interrupted; " +
        (run.showProgress ? plural(left, " file", " files") + " not reached, left as they were\n"
                          : "the files not reached are as they were\n"));
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    say(std::string(programName) + ": standard output: cannot be written\n");
    return kManyFilesError;
  }
  if (run.failed > 0 || stopped) return kManyFilesError;
  return task != Task::kConvert && run.converted > 0 ? kManyFilesFound : kManyFilesClean;
}
