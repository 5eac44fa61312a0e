// The stop handlers remove every recorded spool, whichever thread the
// signal lands on, and still end the process as the signal would have;
// signals ignored from the start stay ignored.
#include "platform/posix/stop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testing/scratch_folder.h"

namespace {

using platform::Leftover;
using platform::StopGate;

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Runs `body` in a child with the handlers installed; its wait status.
template <typename Body>
int inChild(Body body) {
  std::fflush(nullptr);  // or the child's exit would print our output again
  const pid_t child = fork();
  if (child == 0) {
    platform::installStopHandlers();
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// Creates `path` and records it in `leftover`, as a spool with a name is.
void recordFile(Leftover* leftover, const std::string& path) {
  const int fd = creat(path.c_str(), 0600);
  const StopGate hold;
  // Recorded by its folder's descriptor and its name there, as a spool is.
  if (fd < 0 || close(fd) != 0 || !platform::recordLeftover(leftover, AT_FDCWD, path.c_str())) {
    _exit(100);
  }
}

TEST(Stop, EachHandledSignalRemovesEveryRecordedSpool) {
  const ScratchFolder scratch;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signalNumber);
    const int status = inChild([&] {
      static Leftover first, second;
      recordFile(&first, scratch.path("first"));
      recordFile(&second, scratch.path("second"));
      raise(signalNumber);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_FALSE(exists(scratch.path("first")));
    EXPECT_FALSE(exists(scratch.path("second")));
  }
}

TEST(Stop, ExitRemovesRecordedSpoolsAndKeepsForgottenOnes) {
  const ScratchFolder scratch;
  const int status = inChild([&] {
    static Leftover failed, delivered;
    recordFile(&failed, scratch.path("failed"));
    recordFile(&delivered, scratch.path("delivered"));
    {
      const StopGate hold;
      platform::forgetLeftover(&delivered);
    }
    std::exit(255);
  });
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_FALSE(exists(scratch.path("failed")));
  EXPECT_TRUE(exists(scratch.path("delivered")));
}

TEST(Stop, IgnoredSignalStaysIgnored) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // As under nohup.
    signal(SIGHUP, SIG_IGN);
    platform::installStopHandlers();
    raise(SIGHUP);
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// A whole text as the threads below write it: a cut one lacks its end.
std::string text(int thread, int round) {
  return "thread " + std::to_string(thread) + " round " + std::to_string(round) + "\n" +
         std::string(200000, 'x') + "\nend\n";
}

// Threads deliver outputs over and over, each its own file, until SIGTERM
// lands on one of them: every output holds a whole text, old or new, and no
// spool is left, whatever each thread was doing.
TEST(Stop, SignalLeavesEveryThreadsOutputWholeAndNoSpool) {
  constexpr int kThreads = 4;
  const ScratchFolder scratch;
  std::vector<std::string> names;
  for (int thread = 0; thread < kThreads; ++thread) {
    names.push_back("out-" + std::to_string(thread));
    const int fd = creat(scratch.path(names.back()).c_str(), 0644);
    const std::string old = text(thread, -1);
    ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    ASSERT_EQ(close(fd), 0);
  }
  for (int delayMs : {1, 5, 20, 60}) {
    SCOPED_TRACE(delayMs);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      platform::startProcess();
      std::vector<std::thread> threads;
      for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
          for (int round = 0;; ++round) {
            platform::Output output;
            const std::string bytes = text(thread, round);
            if (output.open(scratch.path(names[thread]).c_str()) ||
                !platform::Output::write(&output, bytes.data(), bytes.size()) ||
                output.deliver() != platform::OutputStatus::kDone) {
              _exit(100);
            }
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      _exit(0);
    }
    usleep(delayMs * 1000);
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.folder)) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, names);
    for (const std::string& name : names) {
      FILE* file = std::fopen(scratch.path(name).c_str(), "rb");
      ASSERT_NE(file, nullptr);
      std::string bytes(300000, '\0');
      bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
      std::fclose(file);
      EXPECT_TRUE(bytes.size() > 200000 && bytes.compare(bytes.size() - 5, 5, "\nend\n") == 0)
          << name << " is cut: " << bytes.size() << " bytes";
    }
  }
}

}  // namespace
