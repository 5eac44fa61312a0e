// The command line: options before or after the paths, `--` ends them, `-`
// names the standard streams. The forms are the one-text form, one for each
// of --in-place, -o, --check and --diff, and --help | --version; --help shows
// them. The options are one table, one row each, which the parser, the
// checks of which option goes with which form, the usage lines and the help
// text all read.
#pragma once

#include <string>
#include <string_view>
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
  // What the options set: the many-file forms take it as it is; the
  // one-text form reads only `verbose`. Its paths are every path as given,
  // `-` included.
  ManyFilesOptions options;
  // kOneText: input then output, null for a standard stream (absent or `-`).
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
  std::string problem;  // kUsage: one short phrase, such as "unknown option -x"
  // kUsage: the command line asked for a many-file form, whose usage errors
  // say what is wrong without the one-text form's usage lines.
  bool manyFiles = false;
};

// Reads the arguments after the program name.
CommandLine parseCommandLine(int argc, char** argv);

// An option's names as the table has them: its letter (0 where it has
// none), its long name and the name of its value (null where it takes none).
struct OptionNames {
  char letter;
  std::string_view name;
  const char* value;
};

// Every option of the table, in the order the help shows them.
std::vector<OptionNames> optionNames();

// The manual's SYNOPSIS and OPTIONS sections (from their .SH line to the
// next section's), made from the option table: the usage lines' parts in
// roff, and each option's tag from its names and its long help from its
// row. The manual page must hold them whole.
std::string manualSynopsis();
std::string manualOptions();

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
