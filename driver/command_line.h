// The command line: [-v] [infile] [outfile].
#pragma once

struct CommandLine {
  bool usage;              // too many arguments: print the usage lines and fail
  bool verbose;            // -v as the first argument
  const char* inputPath;   // null for standard input
  const char* outputPath;  // null for standard output
};

// Reads the arguments after the program name; a fourth one means usage.
CommandLine parseCommandLine(int argc, char** argv);

// Writes the three usage lines to standard error and ends the process with -1.
[[noreturn]] void printUsage(const char* programName);
