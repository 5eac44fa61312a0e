// The command line: options before or after the paths, `--` ends them, `-`
// names the standard streams.
//   vrml-finalize [-v] [INFILE [OUTFILE]]
//   vrml-finalize [-v|-q] [-k] --in-place [-j N] PATH...
//   vrml-finalize [-v|-q] [-k] -o OUT [-j N] PATH...
//   vrml-finalize [-q] [-0] [-j N] --check PATH...
//   vrml-finalize [-v|-q] [-j N] --diff [PATH...]
//   vrml-finalize --help | --version
// The options are one table, which the parser and the help text both read.
#pragma once

#include <string>
#include <vector>

#include "files/many_files.h"

enum class Mode {
  kOneText,  // one input to one output
  kInPlace,  // each file and folder converted where it is
  kCopy,     // -o: a converted copy of the paths in a folder
  kCheck,    // the files that still need converting, listed
  kDiff,     // what --in-place would change, as a unified diff
  kHelp,
  kVersion,
  kUsage,  // the command line is wrong: `problem` says how
};

struct CommandLine {
  Mode mode = Mode::kOneText;
  bool verbose = false;
  bool quiet = false;     // -q: only failures on standard error
  bool keepDate = false;  // -k: converted files keep their modification time
  bool nullSeparated = false;  // -0: --check's names each end in a zero byte, unquoted
  int jobs = 0;  // 0: two per processor
  // kOneText: input then output, null for a standard stream (absent or `-`).
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
  const char* outputDir = nullptr;  // kCopy: the folder that takes the copy
  // The other forms: every path as given, `-` included.
  std::vector<const char*> paths;
  std::string problem;  // kUsage: one short phrase, such as "unknown option -x"
  // kUsage: the command line asked for a many-file form, whose usage errors
  // say what is wrong without the one-text form's usage lines.
  bool manyFiles = false;
};

// Reads the arguments after the program name.
CommandLine parseCommandLine(int argc, char** argv);

// The one-text form's exit status for a failure (the many-file forms' is
// kManyFilesError).
constexpr int kOneTextFailed = 255;

// Writes the one-text form's three usage lines to standard error.
void printUsageLines(const char* programName);

// A wrong command line: for the one-text form the usage lines, then what
// was wrong and the pointer to --help, status 255; for a many-file form
// only the last line, status 2. Returns the status.
int printUsage(const char* programName, const CommandLine& line);

// Writes the help text to standard output; returns 0, or 255 when it
// cannot be written.
int printHelp(const char* programName);

// Writes the name and version to standard output; returns 0, or 255 when
// it cannot be written.
int printVersion();
