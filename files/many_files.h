// A run over many files: --in-place, --check, --diff and -o.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/world_file.h"

// The most files worked on at once.
constexpr int kMaxJobs = 1024;

// What a run over many files is asked to do: the command line fills it in
// as it reads the options, and the run takes it as it is.
struct ManyFilesOptions {
  Task task = Task::kInPlace;
  bool verbose = false;  // each file converted and the summed report (the one-text form: the report)
  bool quiet = false;     // only failures on standard error: no progress, no summary, no --check list
  bool keepDate = false;  // --in-place: converted files keep their modification time
  bool nullSeparated = false;  // --check: names as they are, each after a zero byte, not quoted
  bool bundles = false;  // -o, --check, --diff: bundles found in folders are searched too, not only named ones
  int jobs = 0;          // files at once; 0: two per processor
  const char* outputDir = nullptr;  // -o: the folder that takes the copy
  std::vector<const char*> paths;  // as given, `-` included
};

// The exit statuses of a run over many files, as diff, grep and cmp have
// them; never 255, which stops xargs.
constexpr int kManyFilesClean = 0;
constexpr int kManyFilesFound = 1;  // --check or --diff found draft worlds
constexpr int kManyFilesError = 2;  // a file failed (or the command line was wrong)

// What a run counts as it takes the files' outcomes.
struct RunCounts {
  uint64_t converted = 0;  // converted; with --check and --diff, found to need it
  uint64_t final = 0, notDraft = 0;  // left: already final; no draft world
  uint64_t skipped = 0;  // world names passed over by the walk
  uint64_t failed = 0;
  uint64_t copied = 0, alreadyCopied = 0;  // -o: copied as they are; already in the copy
  uint64_t specialFiles = 0;               // -o: devices, FIFOs and sockets, not copied
  uint64_t leftoversRemoved = 0;           // --in-place: spools of killed runs removed
};

// The line that ends a run of --in-place or -o, line feed included; empty
// for --check and --diff, whose output says what they found.
std::string summaryLine(Task task, const RunCounts& counts);

// The exit status of a run that ended with `counts`, after a stop or not, its
// standard output written or not.
int exitStatus(Task task, const RunCounts& counts, bool stopped, bool outputWritten);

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
int runManyFiles(const ManyFilesOptions& options, const char* programName);
