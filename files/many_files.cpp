#include "files/many_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "files/ordered_pool.h"
#include "files/progress_line.h"
#include "files/quoted_name.h"
#include "files/shown_name.h"
#include "files/world_file.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

using Clock = std::chrono::steady_clock;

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
};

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
  // Files wait on the disk (a rename, a new folder entry) as much as on a
  // processor: with two to a processor, one works while the other waits
  // (10,000 small worlds on 2 processors: 6.1 s with 4 jobs, 6.8 s with 2).
  const int threads =
      line.jobs > 0 ? line.jobs : std::min(2 * platform::processorCount(), kMaxJobs);
  std::vector<std::unique_ptr<Workspace>> spaces;
  for (int thread = 0; thread < threads; ++thread) spaces.push_back(std::make_unique<Workspace>());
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
        &run.skipped);
    pool.drain();
  }
  run.progress.clear();

  const bool stopped = platform::stopRequested();
  if (line.verbose) say(run.renamed.text());
  if (task == Task::kConvert && !line.quiet) {
    say(std::to_string(run.converted) + " converted, " + std::to_string(run.final) +
        " already final, " + plural(run.notDraft, " not a draft world, ", " not draft worlds, ") +
        std::to_string(run.skipped) + " skipped, " + std::to_string(run.failed) + " failed\n");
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
