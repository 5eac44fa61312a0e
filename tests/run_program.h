// Running the built converter as a user would, for whole-program tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"

struct ProgramResult {
  std::string out;  // standard output, unless it was sent elsewhere
  std::string err;
  int status;  // exit status, or 128 + signal
};

struct ProgramOptions {
  std::string binary;        // run this copy of the converter instead of the built one
  std::string input;         // fed on standard input
  std::string stdinPath;     // open this for standard input instead of `input`
  std::string stdoutPath;    // open this for standard output instead of capturing it
  std::string workingDirectory;
  bool closeStdout = false;  // start with standard output closed
  std::string tmpdir;        // the temporary folder for the run, when not empty
  // POSIX only:
  long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes, when not negative
  int umask = -1;            // the file mode creation mask, when not negative
  long user = -1;            // run as this user and group id, when not negative
  long openFileLimit = -1;   // RLIMIT_NOFILE, when not negative
  std::string pauseAt;       // VRML_FINALIZE_TEST_PAUSE: where the run stops itself
  std::string locale;        // LC_ALL for the run (C, C.UTF-8), when not empty
  std::vector<std::string> wrapper;  // a command run in front, such as strace
};

// Runs the converter with `arguments` (argument 0 is "vrml-finalize").
ProgramResult runConverter(const std::vector<std::string>& arguments,
                           const ProgramOptions& options = {});

#ifdef _WIN32
// Starts the converter with `arguments`, these standard handles (null for
// none) and CreateProcess `flags`, in `workingDirectory` unless empty;
// returns its process handle, and its id in *processId unless null.
void* startConverter(const std::vector<std::string>& arguments, unsigned long flags,
                     unsigned long* processId, void* input, void* output, void* error,
                     const std::string& workingDirectory = "");
#else
// Replaces this process (a child of the test) by the converter with
// `arguments`, through the emulator when the tests run under one.
[[noreturn]] void execConverter(const std::vector<std::string>& arguments);

// A converter started with options.pauseAt, stopped there by itself, for a
// test to change files before it goes on.
struct PausedProgram {
  int pid = -1;
  bool stopped = false;  // false: it ended, or hung and was killed, before stopping
  std::string folder;    // of its standard streams; removed by resumeProgram
  ProgramOptions options;
};

// Whether the converter was built with its pause points (VRML_TEST_SEAMS);
// a test that needs them skips without.
constexpr bool kProgramCanPause = VRML_TEST_SEAMS;
#define SKIP_UNLESS_PROGRAM_CAN_PAUSE()                                          \
  if (!kProgramCanPause) GTEST_SKIP() << "built without VRML_TEST_SEAMS: the "  \
                                         "program has no pause points"

// Starts the converter and waits, 20 s at most, until it stops itself.
PausedProgram startPaused(const std::vector<std::string>& arguments, const ProgramOptions& options);

// Sends `signal` (none if 0) to a paused converter, lets it go on and
// waits for its end, 20 s at most: a run that takes longer is killed and
// its status is -2.
ProgramResult resumeProgram(PausedProgram* program, int signal = 0);

// A terminal of the test's own: the pseudo-terminal's controlling side in
// *master, the side a program writes to in *slave; false if none can be had.
bool openTerminal(int* master, int* slave);

// Starts the converter in `folder` with its standard error on a terminal
// of the test's own, whose controlling side is put in *master, stopping
// itself at `pauseAt` if not null; its process number, or -1 if no
// terminal can be had. Both ends are open before it starts, so that the
// terminal has its other end from the first read on and loses it exactly
// when the converter ends.
int startOnTerminal(const std::string& folder, const std::vector<std::string>& arguments,
                    int* master, const char* pauseAt = nullptr);

// What the converter wrote to the terminal `master` until it ended and the
// terminal had nothing more; closes `master`.
std::string readTerminal(int master);
#endif

// Files by UTF-8 paths, on every system.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// A message of the one-text form cut in two: everything up to the line
// "vrml-finalize: PATH: REASON\n" that gives the fixed text's reason, and
// that REASON; the whole message and "" when there is no such line.
struct Reasoned {
  std::string fixed;
  std::string reason;
};
Reasoned splitReason(const std::string& err, const std::string& path);

// `path` as messages show it: with the system's one separator.
std::string shownPath(std::string path);

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> listFolder(const std::string& path);

#ifndef _WIN32
// The st_mode of `path` itself (not what a link points to); 0 if missing.
unsigned fileMode(const std::string& path);

// Every file, link and folder under `root`, by its path below it: a file's
// bytes, "-> " and a link's target, or "folder" (and nothing for other
// kinds, which are never read); `withModes` puts each one's st_mode and a
// space in front.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshotOf(const std::string& root, bool withModes = false);
#endif

// The folder `name` of the real worlds in VRML_CORPUS_DIR (the environment
// variable, else the CMake option); empty, with `why` set, if there is none.
std::string corpusFolder(const std::string& name, std::string* why);
