#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  const std::string file = command[0];
  if (!name.empty()) command[0] = name;
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  execvp(file.c_str(), argv.data());
  _exit(127);
}

// Replaces this process by `binary` with `arguments`, named vrml-finalize.
[[noreturn]] void executeConverter(const std::string& binary,
                                   const std::vector<std::string>& arguments) {
  const std::vector<std::string> command = converterCommand(binary, arguments);
  execute(command, command[0] == binary ? "vrml-finalize" : "");
}

}  // namespace

void execConverter(const std::vector<std::string>& arguments) {
  executeConverter(VRML_FINALIZE_BINARY, arguments);
}

ProgramResult runConverter(const std::vector<std::string>& arguments,
                           const ProgramOptions& options) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  const std::string inPath = folder + "/stdin", outPath = folder + "/stdout",
                    errPath = folder + "/stderr";
  writeFile(inPath, options.input);

  const std::string binary = options.binary.empty() ? VRML_FINALIZE_BINARY : options.binary;
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const std::string& stdoutTarget = options.stdoutPath.empty() ? outPath : options.stdoutPath;
    const std::string& stdinSource = options.stdinPath.empty() ? inPath : options.stdinPath;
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
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.user >= 0 && (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 ||
                              setuid(options.user) != 0)) {
      _exit(127);
    }
    if (options.wrapper.empty()) executeConverter(binary, arguments);
    std::vector<std::string> command = options.wrapper;
    for (const std::string& word : converterCommand(binary, arguments)) command.push_back(word);
    execute(command, "");
  }
  int wait = 0;
  if (waitpid(child, &wait, 0) != child) throw std::runtime_error("waitpid failed");
  ProgramResult result;
  result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
  if (options.stdoutPath.empty()) result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}
