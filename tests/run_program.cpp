/*
 * Forks and execs the converter with its standard streams redirected to files in a scratch folder,
 * then turns the wait status and those files into a ProgramResult. The plain run does this in one
 * call; the paused run is split in two, and its PausedProgram carries the process, folder and
 * options from startPaused to resumeProgram, which must be called to remove the folder. Terminal
 * runs put standard error on a pseudo-terminal instead, read until the other side closes.
 * Snapshots of folder trees are built separately, by recursion over lstat modes.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/run_program.h"

unsigned fileMode(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode;
}

namespace {
// `below` is the path relative to `root`, empty at the top: below "sub" and name "w.wrl" give the
// key "sub/w.wrl". Links are recognised by their own mode and not followed, so a link back to a
// parent cannot cause endless recursion.
void takeSnapshot(const std::string& root, const std::string& below, bool withModes, Snapshot* snapshot) {
  for (const std::string& name : listFolder(root + "/" + below)) {
    const std::string path = below.empty() ? name : below + "/" + name;
    const std::string full = root + "/" + path;
    const unsigned mode = fileMode(full);
    // The entry is made before the kind is known, so a FIFO or socket still appears in the
    // snapshot, with no contents.
    std::string& entry = (*snapshot)[path];
    if (withModes) entry = std::to_string(mode) + " ";
    if (S_ISLNK(mode)) {
      char target[4096];
      const ssize_t length = readlink(full.c_str(), target, sizeof target);
      // readlink adds no terminating null, so the length it returns bounds the string; a failure
      // gives an empty target.
      entry += "-> " + std::string(target, length < 0 ? 0 : size_t(length));
    } else if (S_ISDIR(mode)) {
      entry += "folder";
      takeSnapshot(root, path, withModes, snapshot);
    } else if (S_ISREG(mode)) {
      entry += readFile(full);
    }
  }
}
}  // namespace

Snapshot snapshotOf(const std::string& root, bool withModes) {
  Snapshot snapshot;
  takeSnapshot(root, "", withModes, &snapshot);
  return snapshot;
}

namespace {

// The command line of `binary`, the emulator in front when there is one.
std::vector<std::string> converterCommand(const std::string& binary,
                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  const std::string emulator = VRML_EMULATOR;
  // qemu gives the program its argument 0 with -0.
  if (!emulator.empty()) command = {emulator, "-0", "vrml-finalize"};
  command.push_back(binary);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// Replaces this process by `command`, looked up on PATH; `name` is its
// argument 0 when not empty.
[[noreturn]] void execute(std::vector<std::string> command, const std::string& name) {
  // Copied before argument 0 is overwritten, because the lookup needs the real file while the
  // program sees `name`.
  const std::string file = command[0];
  if (!name.empty()) command[0] = name;
  std::vector<char*> argv;
  // The pointers lead into the strings of `command`, which must not change or go away before
  // execvp.
  for (std::string& argument : command) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  execvp(file.c_str(), argv.data());
  // Reached only if execvp failed. _exit skips the exit handlers and stream buffers inherited from
  // the test process, which would otherwise run or be flushed twice.
  _exit(127);
}

// Replaces this process by `binary` with `arguments`, named vrml-finalize.
[[noreturn]] void executeConverter(const std::string& binary,
                                   const std::vector<std::string>& arguments) {
  const std::vector<std::string> command = converterCommand(binary, arguments);
  // Under an emulator command[0] is the emulator, which keeps its own name; the converter's name
  // is then passed by -0.
  execute(command, command[0] == binary ? "vrml-finalize" : "");
}

}  // namespace

void execConverter(const std::vector<std::string>& arguments) {
  executeConverter(VRML_FINALIZE_BINARY, arguments);
}

namespace {

// Starts the converter with its standard streams in `folder`.
pid_t spawnConverter(const std::vector<std::string>& arguments, const ProgramOptions& options,
                     const std::string& folder) {
  const std::string inPath = folder + "/stdin", outPath = folder + "/stdout",
                    errPath = folder + "/stderr";
  // Written even when the input is empty, so that the child's open finds a file.
  writeFile(inPath, options.input);

  const std::string binary = options.binary.empty() ? VRML_FINALIZE_BINARY : options.binary;
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const std::string& stdoutTarget = options.stdoutPath.empty() ? outPath : options.stdoutPath;
    const std::string& stdinSource = options.stdinPath.empty() ? inPath : options.stdinPath;
    // The streams are opened before the change of folder, limits and user below, so relative paths
    // are taken from the test's folder and the test's own rights apply.
    const int in = open(stdinSource.c_str(), O_RDONLY);
    const int out = open(stdoutTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    if (options.closeStdout) close(1);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      _exit(127);
    }
    if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
    if (options.fileSizeLimit >= 0) {
      // Soft and hard limit are set alike, so an unprivileged converter cannot raise its own limit
      // again.
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.openFileLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.openFileLimit),
                         static_cast<rlim_t>(options.openFileLimit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (!options.pauseAt.empty()) setenv("VRML_FINALIZE_TEST_PAUSE", options.pauseAt.c_str(), 1);
    if (!options.locale.empty()) setenv("LC_ALL", options.locale.c_str(), 1);
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    // The order matters: once setuid has given up root, the groups could no longer be changed. One
    // number serves as both user and group id.
    if (options.user >= 0 && (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 ||
                              setuid(options.user) != 0)) {
      _exit(127);
    }
    // This call does not return, so the lines below run only with a wrapper.
    if (options.wrapper.empty()) executeConverter(binary, arguments);
    std::vector<std::string> command = options.wrapper;
    for (const std::string& word : converterCommand(binary, arguments)) command.push_back(word);
    execute(command, "");
  }
  return child;
}

// `wait` must come from a process that has ended, not one that stopped. An exit with 3 gives 3, a
// death by SIGKILL (9) gives 137.
ProgramResult resultOf(int wait, const ProgramOptions& options, const std::string& folder) {
  ProgramResult result;
  result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
  if (options.stdoutPath.empty()) result.out = readFile(folder + "/stdout");
  result.err = readFile(folder + "/stderr");
  return result;
}

// Waits up to 20 s for `child` to end (or, with `orStop`, to stop); kills
// it after that. True if it did so in time; *wait has its status.
bool waitAWhile(pid_t child, bool orStop, int* wait) {
  // 20,000 ticks with a sleep of 1 ms each make the 20 s.
  for (int tick = 0; tick < 20000; ++tick) {
    const pid_t got = waitpid(child, wait, orStop ? WNOHANG | WUNTRACED : WNOHANG);
    // With `orStop` this is also true for a child that ended instead of stopping; the caller tells
    // them apart by *wait.
    if (got == child) return true;
    if (got < 0) throw std::runtime_error("waitpid failed");
    usleep(1000);
  }
  kill(child, SIGKILL);
  // Reaps the killed child, so that no zombie is left.
  waitpid(child, wait, 0);
  return false;
}

}  // namespace

ProgramResult runConverter(const std::vector<std::string>& arguments,
                           const ProgramOptions& options) {
  const ScratchFolder scratch;
  const pid_t child = spawnConverter(arguments, options, scratch.folder);
  int wait = 0;
  // This wait has no time limit, unlike waitAWhile: a converter that hangs holds up the test.
  if (waitpid(child, &wait, 0) != child) throw std::runtime_error("waitpid failed");
  return resultOf(wait, options, scratch.folder);
}

PausedProgram startPaused(const std::vector<std::string>& arguments, const ProgramOptions& options) {
  PausedProgram program;
  // Not a local ScratchFolder as in runConverter, since the folder has to outlive this call.
  program.folder = makeScratchFolder();
  program.options = options;
  program.pid = spawnConverter(arguments, options, program.folder);
  int wait = 0;
  program.stopped = waitAWhile(program.pid, true, &wait) && WIFSTOPPED(wait);
  return program;
}

ProgramResult resumeProgram(PausedProgram* program, int signal) {
  // The status -2 stays if the program never stopped or did not end in time.
  ProgramResult result{"", "", -2};
  if (program->stopped) {
    // Sent while the process is still stopped, so a signal such as SIGTERM is already pending when
    // SIGCONT lets it go on.
    if (signal != 0) kill(program->pid, signal);
    kill(program->pid, SIGCONT);
    int wait = 0;
    if (waitAWhile(program->pid, false, &wait)) result = resultOf(wait, program->options, program->folder);
  }
  removeFolder(program->folder);
  return result;
}

bool openTerminal(int* master, int* slave) {
  *master = posix_openpt(O_RDWR | O_NOCTTY);
  if (*master < 0) return false;
  // Both calls must succeed before the slave side can be opened.
  if (grantpt(*master) != 0 || unlockpt(*master) != 0) {
    close(*master);
    return false;
  }
  *slave = open(ptsname(*master), O_RDWR | O_NOCTTY);
  if (*slave >= 0) return true;
  // *master keeps the closed descriptor's number, so callers must go by the return value.
  close(*master);
  return false;
}

int startOnTerminal(const std::string& folder, const std::vector<std::string>& arguments,
                    int* master, const char* pauseAt) {
  int slave = -1;
  if (!openTerminal(master, &slave)) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    // Standard input and output stay those of the test.
    dup2(slave, 2);
    if (pauseAt != nullptr) setenv("VRML_FINALIZE_TEST_PAUSE", pauseAt, 1);
    execConverter(arguments);
  }
  // While the test held this copy open, readTerminal would not see the terminal close when the
  // converter ends.
  close(slave);
  return child;
}

std::string readTerminal(int master) {
  std::string screen;
  char block[4096];
  for (;;) {
    const ssize_t got = read(master, block, sizeof block);
    // Once the last slave descriptor is closed, Linux reports an error (EIO) rather than end of
    // file, so both count as the end.
    if (got <= 0) break;
    screen.append(block, static_cast<size_t>(got));
  }
  close(master);
  return screen;
}
