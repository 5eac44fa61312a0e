// Where the converted text goes at the end of a run, and how: a named file
// is replaced by the spool, made beside it, taking its name; standard
// output, devices, FIFOs and files in folders we cannot write are copied to.
#pragma once

#include <climits>

enum class OutputMode {
  kStandardOutput,  // the spool is copied to standard output
  kCopy,            // the output path is opened at the end and copied to
  kReplace,         // the spool, made in the output's folder, takes its name
};

struct OutputPlan {
  OutputMode mode;
  const char* path;        // as given; null for standard output
  bool unnamed;            // kReplace: the spool has no name yet
  char target[PATH_MAX];   // kReplace: where the path leads through any links
  char folder[PATH_MAX];   // kReplace: the folder that holds `target`
};

enum class OutputStatus { kDone, kOpenError, kWriteError };

// Chooses how to reach `outputPath` (null for standard output) and creates
// the spool to suit; returns its descriptor, open for reading and writing,
// or -1 when no spool can be created.
int openSpool(OutputPlan* plan, const char* outputPath);

// Puts the complete, flushed spool where the plan says, and closes it. On
// any failure an existing output file is as it was, unless the plan is
// kCopy, nothing of the spool is left, and errno says why.
OutputStatus deliverOutput(OutputPlan* plan, int spoolFd);
