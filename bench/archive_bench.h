// The archive case of vrml-bench: a generated tree of many small and
// mid-size draft worlds, some compressed, converted in place by one
// process, timed against the floor of any safe in-place rewrite (a minimal
// read, write beside, rename loop) and against cp -a of the same tree.
#pragma once

#include <string>

struct ArchiveBenchOptions {
  int files = 10000;
  int runs = 5;
  std::string directory;  // where the trees go
  std::string converter;  // vrml-finalize
  std::string self;       // this program, which runs the minimal loop
};

// Generates the tree once, then times each side `runs` times, alternating
// their order, on a fresh copy each time; prints medians and ratios.
void benchArchive(const ArchiveBenchOptions& options);

// The same tree as a zip (made once, by zip): -o of the zip against unzip
// followed by -o of the folder it gives, and unzip alone.
void benchBundle(const ArchiveBenchOptions& options);

// The minimal loop over every regular file under `root`: read it whole,
// write it to a new file beside it, rename that over it. One thread, no
// checks beyond what keeps it honest. Returns an exit status.
int rewriteLoop(const char* root);
