// The command line: options before or after the paths, `--` ends them, `-`
// names the standard streams.
//   vrml-finalize [-v] [INFILE [OUTFILE]]
//   vrml-finalize [-v] --in-place [-j N] PATH...
//   vrml-finalize [-j N] --check PATH...
//   vrml-finalize [-v] [-j N] --diff [PATH...]
//   vrml-finalize --help | --version
#pragma once

#include <string>
#include <vector>

#include "files/many_files.h"

enum class Mode {
  kOneText,  // one input to one output
  kInPlace,  // each file and folder converted where it is
  kCheck,    // the files that still need converting, listed
  kDiff,     // what --in-place would change, as a unified diff
  kHelp,
  kVersion,
  kUsage,  // the command line is wrong: `problem` says how
};

struct CommandLine {
  Mode mode = Mode::kOneText;
  bool verbose = false;
  int jobs = 0;  // 0: as many as there are processors
  // kOneText: input then output, null for a standard stream (absent or `-`).
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
  // The other forms: every path as given, `-` included.
  std::vector<const char*> paths;
  std::string problem;  // kUsage: one short phrase, such as "unknown option -x"
};

// Reads the arguments after the program name.
CommandLine parseCommandLine(int argc, char** argv);

// Writes the three usage lines and the line pointing at --help to standard
// error and ends the process with -1.
[[noreturn]] void printUsage(const char* programName, const std::string& problem);

// Writes the help text to standard output and ends the process with 0, or
// with -1 when it cannot be written.
[[noreturn]] void printHelp(const char* programName);

// Writes the name and version to standard output and ends the process with
// 0, or with -1 when it cannot be written.
[[noreturn]] void printVersion();
