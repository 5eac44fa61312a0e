// A run over many files: --in-place, --check and --diff.
#pragma once

#include "driver/command_line.h"

// Works on every file the command line's paths lead to, in a process that
// platform::startProcess readied (its stop handlers end a run between two
// steps of any output, on any thread), and ends the process: 255 if any
// file failed; else, for --check and --diff, 1 if any file needs
// converting and 0 if none; for --in-place, 0.
[[noreturn]] void runArchive(const CommandLine& line, const char* programName);
