// A run over many files: --in-place, --check, --diff and -o.
#pragma once

#include <string>
#include <vector>

#include "files/world_file.h"

// The most files worked on at once.
constexpr int kMaxJobs = 1024;

struct ManyFilesRun {
  Task task = Task::kConvert;
  bool verbose = false;  // --in-place: each file converted and the summed report
  bool quiet = false;     // only failures on standard error: no progress, no summary, no --check list
  bool keepDate = false;  // --in-place: converted files keep their modification time
  bool nullSeparated = false;  // --check: names as they are, each after a zero byte, not quoted
  int jobs = 0;          // files at once; 0: two per processor
  const char* outputDir = nullptr;  // -o: the folder that takes the copy
  std::vector<const char*> paths;  // as given, `-` included
};

// The exit statuses of a run over many files, as diff, grep and cmp have
// them; never 255, which stops xargs.
constexpr int kManyFilesClean = 0;
constexpr int kManyFilesFound = 1;  // --check or --diff found draft worlds
constexpr int kManyFilesError = 2;  // a file failed (or the command line was wrong)

// Writes one name of --check's list to standard output: quoted as diff -u
// quotes names and on a line of its own, or, when `nullSeparated`, as it is
// and ended by a zero byte.
void printCheckedName(const std::string& path, bool nullSeparated);

// Works on every file the run's paths lead to, in a process that
// platform::startProcess readied (its stop handlers end a run between two
// steps of any output, on any thread), and returns the exit status: 2 if
// any file failed or standard output could not be written; else, for
// --check and --diff, 1 if any file needs converting and 0 if none; for
// --in-place, 0.
int runManyFiles(const ManyFilesRun& run, const char* programName);
