#include "files/many_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "files/ordered_pool.h"
#include "files/progress_line.h"
#include "files/quoted_name.h"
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
};

// Everything one run keeps, read and changed only by the Finish step of
// the pool, which takes the files one at a time and in order.
struct ArchiveRun {
  const ManyFilesRun& line;
  const char* programName;
  Task task;
  uint64_t converted = 0, final = 0, notDraft = 0, failed = 0;
  vrml_finalize::Report renamed{};  // summed over the files converted
  ProgressLine progress{};
  std::map<FileKey, FirstName> firstNames{};  // files with several names, by their first
  Workspace* finishSpace = nullptr;         // for the names converted on their own below
};

// Descriptors one worker may hold at once (the file, a second handle on
// it, the spool, a link's), and those kept for the walk's folders, the
// files waiting and the standard ones.
constexpr int kDescriptorsPerJob = 4;
constexpr int kDescriptorsKept = 64;

// The files at once: as asked, else one per processor; never more than the
// open-file limit leaves room for.
int jobsFor(int asked) {
  const int wanted = asked > 0 ? asked : std::min(platform::processorCount(), kMaxJobs);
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
  FoundFile alone = file;
  alone.repeat = false;
  return workOnFile(alone, run->task, run->finishSpace);
}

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
  if (run->task == Task::kConvert && file.repeat) outcome = settleRepeat(run, file);
  if (run->task == Task::kConvert && !file.repeat && file.folder != nullptr &&
      file.identity.links > 1) {
    run->firstNames[{file.identity.volume, file.identity.index}] =
        FirstName{file.folder, file.name, outcome.verdict, outcome.converted};
  }
  if (!outcome.note.empty()) {
    say(std::string(run->programName) + ": " + file.path + ": " + outcome.note + "\n");
  }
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
  const int threads = jobsFor(line.jobs);
  std::vector<std::unique_ptr<Workspace>> spaces;
  for (int thread = 0; thread < threads; ++thread) spaces.push_back(std::make_unique<Workspace>());
  // With one thread the work is done where the results are taken.
  std::unique_ptr<Workspace> finishSpace;
  if (threads > 1 && task == Task::kConvert) finishSpace = std::make_unique<Workspace>();
  run.finishSpace = threads > 1 ? finishSpace.get() : spaces[0].get();
  WalkCounts walked;
  {
    OrderedPool* poolPointer = nullptr;
    OrderedPool pool(
        threads,
        [&](const FoundFile& file, int worker) {
          // Another name of a file is settled once its first is.
          if (task == Task::kConvert && file.repeat) return FileOutcome{};
          return workOnFile(file, task, spaces[static_cast<size_t>(worker)].get());
        },
        [&](const FoundFile& file, FileOutcome&& outcome) {
          finishFile(&run, file, std::move(outcome));
          run.progress.show(poolPointer->finished() + 1, poolPointer->added(), file.path);
        });
    poolPointer = &pool;
    walkPaths(
        line.paths,
        [&](FoundFile&& file) {
          pool.add(std::move(file));
          return true;
        },
        &walked);
    pool.drain();
  }
  run.progress.clear();

  if (line.verbose) say(run.renamed.text());
  if (task == Task::kConvert) {
    say(std::to_string(run.converted) + " converted, " + std::to_string(run.final) +
        " already final, " + std::to_string(run.notDraft) +
        (run.notDraft == 1 ? " not a draft world, " : " not draft worlds, ") +
        std::to_string(run.failed) + " failed" +
        (walked.leftoversRemoved == 0
             ? std::string()
             : ", " + std::to_string(walked.leftoversRemoved) +
                   (walked.leftoversRemoved == 1 ? " spool" : " spools") +
                   " of killed runs removed") +
        "\n");
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    say("Cannot write standard output\n");
    std::exit(-1);
  }
  if (run.failed > 0) std::exit(-1);
  std::exit(task != Task::kConvert && run.converted > 0 ? 1 : 0);
}
