#include "files/many_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "files/ordered_pool.h"
#include "files/progress_line.h"
#include "files/shown_name.h"
#include "files/world_file.h"
#include "rewrite/report.h"

namespace {

// Everything one run keeps, read and changed only by the Finish step of
// the pool, which takes the files one at a time and in order.
struct ArchiveRun {
  const ManyFilesRun& line;
  const char* programName;
  Task task;
  uint64_t converted = 0, final = 0, notDraft = 0, failed = 0;
  RenameState renamed{};  // summed over the files converted
  ProgressLine progress{};
};

// Adds one file's counts to the run's, rule by rule.
void addReplacements(RenameState* totals, const std::vector<vrml_finalize::Replacement>& fired) {
  for (const vrml_finalize::Replacement& one : fired) {
    for (int index = 0; index < vrml_finalize::detail::kRuleCount; ++index) {
      const RenameRule& rule = ruleAt(index);
      if (rule.oldName == one.oldName && rule.newName == one.newName) {
        totals->counts[index] += one.count;
        break;
      }
    }
  }
}

// Standard error is unbuffered: one call writes one whole message.
void say(const std::string& message) { std::fwrite(message.data(), 1, message.size(), stderr); }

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
    case Verdict::kConverted:
      ++run->converted;
      addReplacements(&run->renamed, outcome.replacements);
      if (run->task == Task::kCheck) {
        std::fwrite(file.path.data(), 1, file.path.size(), stdout);
        std::putc(run->line.nullEnded ? '\0' : '\n', stdout);
      }
      if (run->task == Task::kDiff) std::fwrite(outcome.diff.data(), 1, outcome.diff.size(), stdout);
      if (run->task == Task::kConvert && run->line.verbose) say("Converted " + shownName(file.path) + "\n");
      break;
  }
}
}  // namespace

int runManyFiles(const ManyFilesRun& line, const char* programName) {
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
          return workOnFile(file, task, spaces[static_cast<size_t>(worker)].get(), line.keepDate);
        },
        [&](const FoundFile& file, FileOutcome&& outcome) {
          finishFile(&run, file, std::move(outcome));
          if (!line.quiet) {
            run.progress.show(poolPointer->finished() + 1, poolPointer->added(), shownName(file.path));
          }
        });
    poolPointer = &pool;
    walkPaths(line.paths, [&](FoundFile&& file) {
      pool.add(std::move(file));
      return true;
    });
    pool.drain();
  }
  run.progress.clear();

  if (line.verbose) say(reportReplacements(run.renamed));
  if (task == Task::kConvert && !line.quiet) {
    say(std::to_string(run.converted) + " converted, " + std::to_string(run.final) +
        " already final, " + std::to_string(run.notDraft) +
        (run.notDraft == 1 ? " not a draft world, " : " not draft worlds, ") +
        std::to_string(run.failed) + " failed\n");
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    say(std::string(programName) + ": standard output: cannot be written\n");
    return kManyFilesError;
  }
  if (run.failed > 0) return kManyFilesError;
  return task != Task::kConvert && run.converted > 0 ? kManyFilesFound : kManyFilesClean;
}
