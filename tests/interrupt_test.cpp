// Whole-program case: an in-place conversion of a large world killed at
// points spread over the run leaves the world holding its old text or its
// new one, never a part, and after SIGTERM no file of ours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

using Names = std::vector<std::string>;

// Bytes the process has read and written so far, from /proc; -1 once it is
// gone. A conversion reads the world and writes the spool (twice the world);
// one that copied its spool would read and write it again (four times).
long long bytesMoved(pid_t process) {
  std::ifstream io("/proc/" + std::to_string(process) + "/io");
  std::string key;
  long long value = 0, moved = 0;
  while (io >> key >> value) {
    if (key == "rchar:" || key == "wchar:") moved += value;
    if (key == "wchar:") return moved;
  }
  return -1;
}

pid_t startInPlace(const std::string& world, const std::string& tmpdir) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    execConverter({world, world});
  }
  return child;
}

TEST(Interrupt, KilledInPlaceConversionLeavesOldOrNewText) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  const std::string world = folder + "/world/w.wrl", tmpdir = folder + "/tmp";
  mkdir((folder + "/world").c_str(), 0755);
  mkdir(tmpdir.c_str(), 0755);
  std::string oldText = "#VRML Draft #2 V2.0 utf8\n", newText = "#VRML V2.0 utf8\n";
  const std::string oldLine =
      "DEF Spin OrientationInterpolator { keys [ 0 1 ] values [ 0 1 0 0, 0 1 0 3.14 ] }\n";
  const std::string newLine =
      "DEF Spin OrientationInterpolator { key [ 0 1 ] keyValue [ 0 1 0 0, 0 1 0 3.14 ] }\n";
  while (oldText.size() < 16u << 20) {
    oldText += oldLine;
    newText += newLine;
  }
  int midRunKills = 0;
  for (int signalNumber : {SIGKILL, SIGTERM}) {
    // Points from before the first read to the end of the run, and those at
    // which a copy of the spool would be under way.
    for (double fraction : {0.0, 0.01, 0.5, 1.0, 1.5, 1.9, 2.0, 2.5, 3.0, 3.5}) {
      SCOPED_TRACE(std::string(strsignal(signalNumber)) + " at " + std::to_string(fraction));
      writeFile(world, oldText);
      const long long threshold = static_cast<long long>(fraction * oldText.size());
      const pid_t child = startInPlace(world, tmpdir);
      ASSERT_GT(child, 0);
      int wait = 0;
      pid_t ended = 0;
      while ((ended = waitpid(child, &wait, WNOHANG)) == 0 && bytesMoved(child) < threshold) {
        usleep(50);
      }
      if (ended == 0) {
        kill(child, signalNumber);
        ASSERT_EQ(waitpid(child, &wait, 0), child);
      }
      if (WIFSIGNALED(wait) && fraction > 0 && fraction < 2) ++midRunKills;
      std::printf("%s at %.2f: %s\n", strsignal(signalNumber), fraction,
                  WIFSIGNALED(wait) ? "killed" : "finished");
      if (WIFEXITED(wait)) {
        EXPECT_EQ(WEXITSTATUS(wait), 0);
      }
      const std::string after = readFile(world);
      EXPECT_TRUE(after == oldText || after == newText)
          << "a cut or mixed world of " << after.size() << " bytes";
      if (signalNumber == SIGKILL) {
        // Where spools have a name while they are written (no unnamed files,
        // or the instant before the rename), the killed run's may remain,
        // under its hidden name and no other.
        const std::string hidden = ".vrml-finalize-" + std::to_string(child) + "-";
        for (const std::string& name : listFolder(folder + "/world")) {
          if (name == "w.wrl") continue;
          EXPECT_EQ(name.compare(0, hidden.size(), hidden), 0) << name;
          EXPECT_EQ(std::remove((folder + "/world/" + name).c_str()), 0);
        }
      }
      if (signalNumber == SIGTERM) {
        EXPECT_EQ(listFolder(folder + "/world"), Names{"w.wrl"});
        EXPECT_EQ(listFolder(tmpdir), Names{});
      }
    }
  }
  // Not a failure: a very busy machine may let every run finish first.
  if (midRunKills == 0) std::printf("note: no run was killed in its middle\n");
}

}  // namespace
