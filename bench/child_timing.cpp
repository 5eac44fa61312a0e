/*
 * Runs one program as a child process and measures it, and holds the small helpers for reporting
 * the results. runChild starts the clock, forks, redirects the streams in the child and replaces
 * it with the program, while the parent waits and collects its usage. Callers gather such timings
 * over several rounds and reduce them with median.
 */
#include "bench/child_timing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

bool runChild(const std::vector<std::string>& arguments, const std::string& input,
              const std::string& output, const std::string& written, Timing* timing,
              const std::string& errors) {
  if (!written.empty()) unlink(written.c_str());
  std::vector<char*> argv;
  // These pointers borrow from `arguments`, which outlives the exec.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  timespec start, end;
  // Started before fork, so process creation and the redirections count as wall time.
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (!input.empty()) {
      const int in = open(input.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(126);
    }
    if (!output.empty()) {
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
    }
    if (!errors.empty()) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, 2) < 0) _exit(126);
    }
    execvp(argv[0], argv.data());
    // _exit skips the parent's copied output buffers, which exit would print a second time.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // The usage covers this child and the descendants it waited for, such as commands run by a
  // shell.
  if (wait4(child, &status, 0, &usage) != child) return false;
  clock_gettime(CLOCK_MONOTONIC, &end);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  *timing = {static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9,
             seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  // Sorts its own copy. At least one value is needed; four values give the mean of the second and
  // third.
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printMachine() {
  std::string model = "unknown processor";
  if (FILE* cpuinfo = std::fopen("/proc/cpuinfo", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, cpuinfo) != nullptr) {
      if (std::strncmp(line, "model name", 10) != 0) continue;
      const char* colon = std::strchr(line, ':');
      if (colon != nullptr) model = std::string(colon + 2, std::strcspn(colon + 2, "\n"));
      break;
    }
    std::fclose(cpuinfo);
  }
  utsname system{};
  uname(&system);
  std::printf("machine: %s, %ld processors, %s %s\n", model.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
              system.sysname, system.release);
}

