// A run over many files: --in-place, --check and --diff.
#pragma once

#include <string>
#include <vector>

#include "files/world_file.h"

// The most files worked on at once.
constexpr int kMaxJobs = 1024;

struct ManyFilesRun {
  Task task = Task::kConvert;
  bool verbose = false;  // --in-place: each file converted and the summed report
  int jobs = 0;          // files at once; 0: one per processor
  bool nullSeparated = false;  // --check: names as they are, each after a zero byte, not quoted
  std::vector<const char*> paths;  // as given, `-` included
};

// Writes one name of --check's list to standard output: quoted as diff -u
// quotes names and on a line of its own, or, when `nullSeparated`, as it is
// and ended by a zero byte.
void printCheckedName(const std::string& path, bool nullSeparated);

// Works on every file the run's paths lead to, in a process that
// platform::startProcess readied (its stop handlers end a run between two
// steps of any output, on any thread), and ends the process: 255 if any
// file failed; else, for --check and --diff, 1 if any file needs
// converting and 0 if none; for --in-place, 0.
[[noreturn]] void runManyFiles(const ManyFilesRun& run, const char* programName);
