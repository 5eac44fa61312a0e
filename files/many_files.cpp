#include "files/many_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "files/ordered_pool.h"
#include "files/progress_line.h"
#include "files/quoted_name.h"
#include "files/world_file.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

// Everything one run keeps, read and changed only by the Finish step of
// the pool, which takes the files one at a time and in order.
struct ArchiveRun {
  const ManyFilesRun& line;
  const char* programName;
  Task task;
  uint64_t converted = 0, final = 0, notDraft = 0, failed = 0;
  vrml_finalize::Report renamed{};  // summed over the files converted
  ProgressLine progress{};
};

// Standard error is unbuffered: one call writes one whole message.
void say(const std::string& message) { std::fwrite(message.data(), 1, message.size(), stderr); }

bool writeStandardOutput(const char* bytes, size_t size) {
  std::fwrite(bytes, 1, size, stdout);
  return true;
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
      say(std::string(run->programName) + ": " + file.path + ": " + outcome.message + "\n");
      break;
    case Verdict::kFinal:
      ++run->final;
      break;
    case Verdict::kNotDraft:
      ++run->notDraft;
      break;
    case Verdict::kConverted:
      if (run->task == Task::kDiff && !writeFileDiff(&outcome.diff, writeStandardOutput)) {
        // The scratch file that held the diff failed, and part of it may
        // have been written; standard output's own failures are found at
        // the end.
        ++run->failed;
        say(std::string(run->programName) + ": " + file.path + ": cannot keep its diff: " +
            platform::errorText(outcome.diff.text.error()) + "\n");
        break;
      }
      ++run->converted;
      run->renamed += outcome.report;
      if (run->task == Task::kCheck) printCheckedName(file.path, run->line.nullSeparated);
      if (run->task == Task::kConvert && run->line.verbose) say("Converted " + file.path + "\n");
      break;
  }
}
}  // namespace

void runManyFiles(const ManyFilesRun& line, const char* programName) {
  const Task task = line.task;
  ArchiveRun run{line, programName, task};
  const int threads =
      line.jobs > 0 ? line.jobs : std::min(platform::processorCount(), kMaxJobs);
  std::vector<std::unique_ptr<Workspace>> spaces;
  for (int thread = 0; thread < threads; ++thread) spaces.push_back(std::make_unique<Workspace>());
  {
    OrderedPool* poolPointer = nullptr;
    OrderedPool pool(
        threads,
        [&](const FoundFile& file, int worker) {
          return workOnFile(file, task, spaces[static_cast<size_t>(worker)].get());
        },
        [&](const FoundFile& file, FileOutcome&& outcome) {
          finishFile(&run, file, std::move(outcome));
          run.progress.show(poolPointer->finished() + 1, poolPointer->added(), file.path);
        });
    poolPointer = &pool;
    walkPaths(line.paths, [&](FoundFile&& file) {
      pool.add(std::move(file));
      return true;
    });
    pool.drain();
  }
  run.progress.clear();

  if (line.verbose) say(run.renamed.text());
  if (task == Task::kConvert) {
    say(std::to_string(run.converted) + " converted, " + std::to_string(run.final) +
        " already final, " + std::to_string(run.notDraft) +
        (run.notDraft == 1 ? " not a draft world, " : " not draft worlds, ") +
        std::to_string(run.failed) + " failed\n");
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    say("Cannot write standard output\n");
    std::exit(-1);
  }
  if (run.failed > 0) std::exit(-1);
  std::exit(task != Task::kConvert && run.converted > 0 ? 1 : 0);
}
