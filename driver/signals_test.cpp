// The signals that end a run remove the leftover and still end the process
// as they would have; signals ignored from the start stay ignored.
#include "driver/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/scratch_folder.h"

namespace {

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Runs `body` in a child with the handlers installed and a leftover
// recorded; returns the child's wait status.
template <typename Body>
int inChild(const std::string& leftoverPath, Body body) {
  std::fflush(nullptr);  // or the child's exit would print our output again
  const pid_t child = fork();
  if (child == 0) {
    installSignalHandlers();
    const int fd = creat(leftoverPath.c_str(), 0600);
    if (fd < 0 || !setLeftover(leftoverPath.c_str())) _exit(100);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(Signals, EachHandledSignalRemovesTheLeftoverAndEndsTheProcess) {
  const ScratchFolder scratch;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signalNumber);
    const std::string leftover = scratch.path("spool");
    const int status = inChild(leftover, [signalNumber] { raise(signalNumber); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_FALSE(exists(leftover));
  }
}

TEST(Signals, ExitRemovesTheLeftoverAndClearKeepsIt) {
  const ScratchFolder scratch;
  int status = inChild(scratch.path("failed"), [] { std::exit(255); });
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_FALSE(exists(scratch.path("failed")));
  status = inChild(scratch.path("output"), [] {
    clearLeftover();
    std::exit(0);
  });
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(exists(scratch.path("output")));
}

TEST(Signals, IgnoredSignalStaysIgnored) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // As under nohup.
    signal(SIGHUP, SIG_IGN);
    installSignalHandlers();
    raise(SIGHUP);
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
