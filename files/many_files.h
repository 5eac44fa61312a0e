// A run over many files: --in-place, --check and --diff.
#pragma once

#include <vector>

#include "files/world_file.h"

// The most files worked on at once.
constexpr int kMaxJobs = 1024;

struct ManyFilesRun {
  Task task = Task::kConvert;
  bool verbose = false;  // --in-place: each file converted and the summed report
  int jobs = 0;          // files at once; 0: one per processor
  std::vector<const char*> paths;  // as given, `-` included
};

// Works on every file the run's paths lead to, in a process that
// platform::startProcess readied (its stop handlers end a run between two
// steps of any output, on any thread), and ends the process: 255 if any
// file failed; else, for --check and --diff, 1 if any file needs
// converting and 0 if none; for --in-place, 0.
[[noreturn]] void runManyFiles(const ManyFilesRun& run, const char* programName);
