#include "tests/run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string readFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << bytes;
  if (!stream.flush()) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) throw std::runtime_error("cannot list " + path);
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

unsigned fileMode(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode;
}

std::string corpusFolder(const std::string& name, std::string* why) {
  const char* variable = std::getenv("VRML_CORPUS_DIR");
  const std::string corpus = variable != nullptr && *variable ? variable : VRML_CORPUS_DIR;
  if (corpus.empty()) {
    *why = "no corpus: VRML_CORPUS_DIR names no folder of real worlds";
    return "";
  }
  const std::string folder = corpus + "/" + name;
  if (!fileExists(folder)) {
    *why = "no corpus at " + folder;
    return "";
  }
  return folder;
}

ProgramResult runConverter(const std::vector<std::string>& arguments,
                           const ProgramOptions& options) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  const std::string inPath = folder + "/stdin", outPath = folder + "/stdout",
                    errPath = folder + "/stderr";
  writeFile(inPath, options.input);

  const std::string binary = options.binary.empty() ? VRML_FINALIZE_BINARY : options.binary;
  std::vector<char*> argv;
  std::vector<std::string> copies = options.wrapper;
  copies.push_back(options.wrapper.empty() ? "vrml-finalize" : binary);
  for (const std::string& argument : arguments) copies.push_back(argument);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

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
    if (options.wrapper.empty()) {
      execv(binary.c_str(), argv.data());
    } else {
      execvp(argv[0], argv.data());
    }
    _exit(127);
  }
  int wait = 0;
  if (waitpid(child, &wait, 0) != child) throw std::runtime_error("waitpid failed");
  ProgramResult result;
  result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
  if (options.stdoutPath.empty()) result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}
