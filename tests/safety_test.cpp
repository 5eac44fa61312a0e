// Whole-program cases for --in-place over a tree that someone else can
// change while the run works on it: whatever is swapped in at the open, the
// rename or between the walk and the open, nothing outside the tree
// changes and each file is old or new; access lists stay; other names of a
// file stay one file; spools of killed runs go, those of live runs in other
// process namespaces stay; few descriptors and paths
// past PATH_MAX are no reason to fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

using Names = std::vector<std::string>;

const std::string kDraftWorld = "#VRML Draft #2 V2.0 utf8\nSwitch { whichChild 0 choices [ ] }\n";
const std::string kFinalWorld = "#VRML V2.0 utf8\nSwitch { whichChoice 0 choice [ ] }\n";
const std::string kOtherDraft = "#VRML Draft #2 V2.0 utf8\n# another file\n";
const std::string kPrecious = "precious, not ours\n";
const std::string kAppended = "# appended meanwhile\n";

// Whether any name under `root` is one of our hidden spools.
bool hasSpools(const std::string& root) {
  for (const auto& [path, entry] : snapshotOf(root)) {
    if (path.compare(path.rfind('/') + 1, 15, ".vrml-finalize-") == 0) return true;
  }
  return false;
}

class SafetyTest : public testing::Test, protected ScratchFolder {
 protected:
  void SetUp() override { makeTree(); }
  // A tree with one draft in a folder, and beside it what is outside.
  void makeTree() {
    removeFolder(path("tree"));
    removeFolder(path("outside"));
    for (const char* name : {"tree", "tree/sub", "outside", "outside/folder"}) {
      ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
    }
    writeFile(path("tree/sub/w.wrl"), kDraftWorld);
    writeFile(path("outside/target.wrl"), kPrecious);
    ASSERT_EQ(chmod(path("outside/target.wrl").c_str(), 0600), 0);
    writeFile(path("outside/folder/w.wrl"), kDraftWorld);
  }
};

// What is swapped in at tree/sub/w.wrl while the run is stopped, and what
// must be found afterwards.
struct Swap {
  const char* name;
  std::function<void(const SafetyTest*, const std::string& w)> make;
  std::function<bool(const std::string& w, const std::string& tree)> holds;
};

bool isLink(const std::string& path) { return S_ISLNK(fileMode(path)); }
bool oldOrNew(const std::string& text, const std::string& tail = "") {
  return text == kDraftWorld + tail || text == kFinalWorld + tail;
}

TEST_F(SafetyTest, WhateverIsSwappedInNothingOutsideChanges) {
  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  const std::string outside = path("outside");
  const Swap swaps[] = {
      {"a link to a file outside",
       [&](const SafetyTest*, const std::string& w) {
         ASSERT_EQ(unlink(w.c_str()), 0);
         ASSERT_EQ(symlink(path("outside/target.wrl").c_str(), w.c_str()), 0);
       },
       [](const std::string& w, const std::string&) { return isLink(w); }},
      {"a link to a folder outside",
       [&](const SafetyTest*, const std::string&) {
         ASSERT_EQ(rename(path("tree/sub").c_str(), path("tree/moved").c_str()), 0);
         ASSERT_EQ(symlink(path("outside/folder").c_str(), path("tree/sub").c_str()), 0);
       },
       [](const std::string&, const std::string& tree) {
         return isLink(tree + "/sub") && oldOrNew(readFile(tree + "/moved/w.wrl"));
       }},
      {"a FIFO",
       [](const SafetyTest*, const std::string& w) {
         ASSERT_EQ(unlink(w.c_str()), 0);
         ASSERT_EQ(mkfifo(w.c_str(), 0644), 0);
       },
       [](const std::string& w, const std::string&) { return S_ISFIFO(fileMode(w)); }},
      {"another file",
       [](const SafetyTest*, const std::string& w) {
         // Kept under another name, so that the new file cannot have its number.
         ASSERT_EQ(rename(w.c_str(), (w + ".kept").c_str()), 0);
         writeFile(w, kOtherDraft);
       },
       [](const std::string& w, const std::string&) { return readFile(w) == kOtherDraft; }},
      {"more text at the end",
       [](const SafetyTest*, const std::string& w) {
         const int fd = open(w.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, kAppended.data(), kAppended.size()), ssize_t(kAppended.size()));
         ASSERT_EQ(close(fd), 0);
       },
       [](const std::string& w, const std::string&) { return oldOrNew(readFile(w), kAppended); }},
  };
  for (const char* point : {"walk", "open", "rename"}) {
    for (const Swap& swap : swaps) {
      SCOPED_TRACE(std::string(swap.name) + " at " + point);
      makeTree();
      const Snapshot before = snapshotOf(outside, true);
      ProgramOptions options;
      options.pauseAt = point;
      PausedProgram run = startPaused({"-i", "-j", "1", path("tree")}, options);
      ASSERT_TRUE(run.stopped) << "the run did not stop at " << point;
      swap.make(this, path("tree/sub/w.wrl"));
      const ProgramResult result = resumeProgram(&run);
      EXPECT_NE(result.status, -2) << "the run hung";
      EXPECT_EQ(snapshotOf(outside, true), before);
      EXPECT_TRUE(swap.holds(path("tree/sub/w.wrl"), path("tree"))) << result.err;
      EXPECT_FALSE(hasSpools(path("tree")));
    }
  }
}

// Access lists are set with the attribute itself, as setfacl does; read
// back as getfacl shows them.
std::string accessListOf(const std::string& file) {
  const std::string out = file + ".acl";
  if (std::system(("getfacl -cp '" + file + "' > '" + out + "' 2>/dev/null").c_str()) != 0) return "?";
  const std::string text = readFile(out);
  unlink(out.c_str());
  return text;
}

bool setAccessList(const std::string& entries, const std::string& file) {
  return std::system(("setfacl " + entries + " '" + file + "' 2>/dev/null").c_str()) == 0;
}

TEST_F(SafetyTest, AccessListsAndAttributesStayAsTheyWere) {
  if (!VRML_COPIES_ATTRIBUTES) GTEST_SKIP() << "this build copies no extended attributes";
  if (std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null") != 0) {
    GTEST_SKIP() << "no setfacl or getfacl";
  }
  const struct {
    const char* name;
    const char* fileList;    // for setfacl -m, or none
    const char* folderList;  // a default list for the folder, or none
  } cases[] = {
      {"a named user under a narrow mask", "u:nobody:r,g::-,m::r", nullptr},
      {"a named group and a wide mask", "g:nogroup:rw,m::rwx", nullptr},
      {"no list, in a folder with a default list", nullptr, "d:u:nobody:rw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeTree();
    const std::string w = path("tree/sub/w.wrl");
    ASSERT_EQ(chmod(w.c_str(), 0640), 0);
    if ((c.fileList != nullptr && !setAccessList(std::string("-m ") + c.fileList, w)) ||
        (c.folderList != nullptr && !setAccessList(std::string("-m ") + c.folderList, path("tree/sub")))) {
      GTEST_SKIP() << "this file system has no access lists";
    }
    ASSERT_EQ(setxattr(w.c_str(), "user.origin", "scan 7", 6, 0) == 0 || errno == ENOTSUP, true);
    const std::string list = accessListOf(w);
    const unsigned mode = fileMode(w);
    const ProgramResult result = runConverter({"-i", path("tree")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(w), kFinalWorld);
    EXPECT_EQ(accessListOf(w), list);
    EXPECT_EQ(fileMode(w), mode);
    char origin[16] = {};
    if (getxattr(w.c_str(), "user.origin", origin, sizeof origin) >= 0 || errno != ENOTSUP) {
      EXPECT_EQ(std::string(origin), "scan 7");
    }
  }
}

TEST_F(SafetyTest, EveryNameOfAFileIsConvertedAndTheNamesStayOneFile) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a tree, one job", {"-i", "-j", "1", "tree"}},
      {"a tree, two jobs", {"-i", "-j", "2", "tree"}},
      {"both names given", {"-i", "-j", "2", "tree/sub/w.wrl", "tree/a.wrl"}},
  };
  ProgramOptions options;
  options.workingDirectory = folder;
  for (const auto& c : cases) {
    // Timing must make no difference: each case a few times.
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      writeFile(path("tree/sub/w.wrl"), kDraftWorld);
      unlink(path("tree/a.wrl").c_str());
      unlink(path("outside/also.wrl").c_str());
      ASSERT_EQ(link(path("tree/sub/w.wrl").c_str(), path("tree/a.wrl").c_str()), 0);
      ASSERT_EQ(link(path("tree/sub/w.wrl").c_str(), path("outside/also.wrl").c_str()), 0);
      const ProgramResult result = runConverter(c.arguments, options);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(readFile(path("tree/a.wrl")), kFinalWorld);
      EXPECT_EQ(readFile(path("tree/sub/w.wrl")), kFinalWorld);
      struct stat a, w;
      ASSERT_EQ(stat(path("tree/a.wrl").c_str(), &a), 0);
      ASSERT_EQ(stat(path("tree/sub/w.wrl").c_str(), &w), 0);
      EXPECT_EQ(a.st_ino, w.st_ino);
      // A name outside the run keeps the old text, as with sed -i.
      EXPECT_EQ(readFile(path("outside/also.wrl")), kDraftWorld);
      EXPECT_FALSE(hasSpools(path("tree")));
    }
  }
}

TEST_F(SafetyTest, SpoolsOfKilledRunsAreRemovedByTheNextRun) {
  // A process number that was in use and is no more.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
  const std::string sub = path("tree/sub/");
  writeFile(sub + ".vrml-finalize-" + dead + "-0", kFinalWorld);      // removed
  writeFile(sub + ".vrml-finalize-" + alive + "-0", kFinalWorld);     // its run goes on
  writeFile(sub + ".vrml-finalize-" + dead + "-0x", kFinalWorld);     // not our name
  writeFile(sub + ".vrml-finalize-" + dead + "-1.wrl", kFinalWorld);  // not our name
  ASSERT_EQ(mkdir((sub + ".vrml-finalize-" + dead + "-2").c_str(), 0755), 0);  // a folder
  // Another user's: only root can give a file away.
  const bool root = geteuid() == 0;
  if (root) {
    writeFile(sub + ".vrml-finalize-" + dead + "-3", kFinalWorld);
    ASSERT_EQ(chown((sub + ".vrml-finalize-" + dead + "-3").c_str(), 65534, 65534), 0);
  }
  // Locked: its run is alive, in another process namespace or on another
  // machine, whatever the number says here.
  writeFile(sub + ".vrml-finalize-" + dead + "-4", kFinalWorld);
  const int locked = open((sub + ".vrml-finalize-" + dead + "-4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(flock(locked, LOCK_SH), 0);
  // Named for an exchange with the world it replaced, after the counter:
  // the spool's own number, then the world's. Removed while it holds
  // either (the new text, or the old after the exchange); anything else
  // there is a file swapped in under the world's name that a kill kept the
  // run from putting back, and stays.
  const auto withNumbers = [&](const std::string& counter, int spool, int old) {
    writeFile(sub + "made", kDraftWorld);
    struct stat made;
    EXPECT_EQ(stat((sub + "made").c_str(), &made), 0);
    const std::string name = ".vrml-finalize-" + dead + "-" + counter + "-" +
                             std::to_string(made.st_ino + unsigned(spool)) + "-" +
                             std::to_string(made.st_ino + unsigned(old));
    EXPECT_EQ(rename((sub + "made").c_str(), (sub + name).c_str()), 0);
    return name;
  };
  withNumbers("5", 0, 1);                                 // the new text: removed
  withNumbers("6", 1, 0);                                 // the old text: removed
  const std::string theirs = withNumbers("7", 1, 2);      // swapped in: theirs
  writeFile(sub + ".vrml-finalize-" + dead + "-8-9", kFinalWorld);  // not our name
  const Names before = listFolder(path("tree/sub"));
  // --check writes nothing, not even that.
  EXPECT_EQ(runConverter({"--check", path("tree")}).status, 1);
  EXPECT_EQ(listFolder(path("tree/sub")), before);
  const ProgramResult result = runConverter({"-i", path("tree")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "1 converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed, "
            "3 spools of killed runs removed\n");
  close(locked);
  Names left = {".vrml-finalize-" + alive + "-0", ".vrml-finalize-" + dead + "-0x",
                ".vrml-finalize-" + dead + "-1.wrl", ".vrml-finalize-" + dead + "-2",
                ".vrml-finalize-" + dead + "-4", theirs,
                ".vrml-finalize-" + dead + "-8-9", "w.wrl"};
  if (root) left.push_back(".vrml-finalize-" + dead + "-3");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(listFolder(path("tree/sub")), left);
  EXPECT_EQ(readFile(path("tree/sub/w.wrl")), kFinalWorld);
}

// A run in a process namespace of its own, with no /proc there (as in a
// container), writes its spool under a name; a run here that sweeps the
// same folder meanwhile finds no process of that number, and must still
// leave the spool to it.
TEST_F(SafetyTest, ASpoolOfARunInAnotherProcessNamespaceIsLeftToIt) {
  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  if (geteuid() != 0) GTEST_SKIP() << "a process namespace of its own needs root";
  if (VRML_SANITIZED) {
    GTEST_SKIP() << "the sanitizers read their options and look for leaks through /proc, which "
                    "this test hides (the lock and the sweep are run here by the fault tests)";
  }
  // The number the first run gets in its namespace: one no process has
  // here. Under an emulator each process there has a thread or two of its
  // own, which take numbers too, so the run may come a little later: a
  // stretch of numbers free here is looked for.
  constexpr pid_t kStretch = 16;
  const auto freeHere = [](pid_t first, pid_t count) {
    for (pid_t n = first; n < first + count; ++n) {
      if (kill(n, 0) == 0 || errno != ESRCH) return false;
    }
    return true;
  };
  pid_t number = 2;
  while (!freeHere(number, kStretch)) ++number;
  writeFile(path("a.wrl"), kDraftWorld);
  const std::string output = path("tree/sub/new.wrl"), errors = path("first.err");
  constexpr int kCannot = 99;  // no namespace, no mount here: the test skips
  int stopped[2], go[2];
  ASSERT_EQ(pipe2(stopped, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  const pid_t outer = fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    close(stopped[0]);
    close(go[1]);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(kCannot);
    }
    const pid_t init = fork();
    if (init < 0) _exit(kCannot);
    if (init > 0) {
      int wait = 0;
      if (waitpid(init, &wait, 0) != init) _exit(kCannot);
      _exit(WIFEXITED(wait) ? WEXITSTATUS(wait) : kCannot);
    }
    // Process 1 of the namespace. /proc covered by an empty one.
    if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) _exit(kCannot);
    // Numbers are given in order: those before the one wanted used up.
    for (pid_t last = 1; last + 1 < number;) {
      last = fork();
      if (last == 0) _exit(0);
      if (last < 0 || waitpid(last, nullptr, 0) != last) _exit(kCannot);
    }
    const pid_t run = fork();
    if (run == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, 2) != 2) _exit(kCannot);
      setenv("VRML_FINALIZE_TEST_PAUSE", "rename", 1);
      execConverter({path("a.wrl"), output});
    }
    int wait = 0;
    if (run < 0 || waitpid(run, &wait, WUNTRACED) != run) _exit(kCannot);
    const pid_t said = WIFSTOPPED(wait) ? run : -1;
    if (write(stopped[1], &said, sizeof said) != sizeof said) _exit(kCannot);
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(kCannot);
    kill(run, SIGCONT);
    if (waitpid(run, &wait, 0) != run) _exit(kCannot);
    _exit(WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait));
  }
  close(stopped[1]);
  close(go[0]);
  pid_t run = -1;
  pollfd ready{stopped[0], POLLIN, 0};
  const bool told = poll(&ready, 1, 20000) == 1 && read(stopped[0], &run, sizeof run) == sizeof run;
  close(stopped[0]);
  if (!told) {
    close(go[1]);
    kill(outer, SIGKILL);
    int wait = 0;
    waitpid(outer, &wait, 0);
    if (WIFEXITED(wait) && WEXITSTATUS(wait) == kCannot) {
      GTEST_SKIP() << "no process and mount namespace of its own can be made here";
    }
    FAIL() << "the first run did not stop";
  }
  EXPECT_TRUE(run >= number && run < number + kStretch && freeHere(run, 1))
      << "the first run's number " << run << " may be in use here";
  const std::string spool = ".vrml-finalize-" + std::to_string(run) + "-0";
  EXPECT_EQ(listFolder(path("tree/sub")), (Names{spool, "w.wrl"}));

  // The sweep, in this namespace, while the first run is stopped.
  const ProgramResult sweep = runConverter({"-i", path("tree")});
  EXPECT_EQ(sweep.status, 0);
  EXPECT_EQ(sweep.err, "1 converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n");

  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  int wait = 0;
  ASSERT_EQ(waitpid(outer, &wait, 0), outer);
  ASSERT_TRUE(WIFEXITED(wait));
  EXPECT_EQ(WEXITSTATUS(wait), 0) << readFile(errors);
  EXPECT_EQ(readFile(errors), "");
  EXPECT_EQ(readFile(output), kFinalWorld);
  EXPECT_EQ(readFile(path("tree/sub/w.wrl")), kFinalWorld);
  EXPECT_FALSE(hasSpools(path("tree")));
}

// The default of two jobs a processor counts the processors the run may
// use (taskset, a container's), as nproc does: pinned to one, a run starts
// two workers, not two for each processor of the machine.
TEST_F(SafetyTest, DefaultJobsCountTheProcessorsTheRunMayUse) {
  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  if (!VRML_COUNTS_ALLOWED_PROCESSORS) {
    GTEST_SKIP() << "built without sched_getaffinity: every processor online is counted";
  }
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "too few processors to tell the counts apart";
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // The converter inherits the processor it may use from this process.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  ProgramOptions options;
  options.pauseAt = "walk";
  PausedProgram run = startPaused({"--check", path("tree")}, options);
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  ASSERT_TRUE(run.stopped) << "the run did not stop at its first file";
  size_t threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(run.pid) + "/task")) {
    (void)entry;
    ++threads;
  }
  const ProgramResult result = resumeProgram(&run);
  EXPECT_EQ(result.status, 1);
  // The main thread and two workers (and, under the sanitizers, a thread of theirs).
  EXPECT_LE(threads, 4u) << "of " << CPU_COUNT(&allowed) << " processors, the run was given one";
}

TEST_F(SafetyTest, FewDescriptorsAndManyJobsFailNothing) {
  constexpr int kFiles = 300;
  for (int file = 0; file < kFiles; ++file) {
    writeFile(path("tree/sub/" + std::to_string(file) + ".wrl"), kDraftWorld);
  }
  ProgramOptions options;
  options.openFileLimit = 20;
  const ProgramResult result = runConverter({"-i", "-j", "64", path("tree")}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, std::to_string(kFiles + 1) +
                            " converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n");
  for (int file = 0; file < kFiles; file += 37) {
    EXPECT_EQ(readFile(path("tree/sub/" + std::to_string(file) + ".wrl")), kFinalWorld);
  }
}

// Opens the folder `depth` levels of `name` below `root`, one at a time.
int openDeep(const std::string& root, const std::string& name, int depth) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < depth && fd >= 0; ++level) {
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  return fd;
}

std::string readAt(int folderFd, const char* name) {
  std::string text;
  const int fd = openat(folderFd, name, O_RDONLY);
  char buffer[4096];
  ssize_t got;
  while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  if (fd >= 0) close(fd);
  return text;
}

TEST_F(SafetyTest, PathsPastPathMaxAreWorkedOn) {
  const std::string name(60, 'd');
  constexpr int kDepth = 120;  // some 7,300 bytes of path
  static_assert(kDepth * 61 > PATH_MAX, "deeper than PATH_MAX");
  int fd = open(path("tree").c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    if (level == 80 || level == kDepth - 1) {
      const int file = openat(fd, "deep.wrl", O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(write(file, kDraftWorld.data(), kDraftWorld.size()), ssize_t(kDraftWorld.size()));
      close(file);
    }
  }
  close(fd);
  const ProgramResult result = runConverter({"-i", path("tree")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "3 converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n");
  for (int depth : {81, kDepth}) {
    const int folderFd = openDeep(path("tree"), name, depth);
    ASSERT_GE(folderFd, 0);
    EXPECT_EQ(readAt(folderFd, "deep.wrl"), kFinalWorld) << "at depth " << depth;
    close(folderFd);
  }
  // Taken apart from the bottom: no path to it is short enough to remove.
  for (int depth = kDepth; depth > 0; --depth) {
    const int parent = openDeep(path("tree"), name, depth - 1);
    const int self = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    unlinkat(self, "deep.wrl", 0);
    close(self);
    EXPECT_EQ(unlinkat(parent, name.c_str(), AT_REMOVEDIR), 0);
    close(parent);
  }
}

// Two names of one file with 300 files in other folders between them, at
// one job (each file done before the next is found) and at four: one file
// after the run, converted.
TEST_F(SafetyTest, NamesOfAFileFarApartStayOneFile) {
  constexpr int kBetween = 300;
  for (const char* name : {"tree/a", "tree/m", "tree/z"}) ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string(jobs) + " jobs");
    writeFile(path("tree/sub/w.wrl"), kDraftWorld);
    writeFile(path("tree/a/x.wrl"), kDraftWorld);
    unlink(path("tree/z/y.wrl").c_str());
    ASSERT_EQ(link(path("tree/a/x.wrl").c_str(), path("tree/z/y.wrl").c_str()), 0);
    for (int file = 0; file < kBetween; ++file) {
      writeFile(path("tree/m/" + std::to_string(file) + ".wrl"), kDraftWorld);
    }
    const ProgramResult result = runConverter({"-i", "-j", jobs, path("tree")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, std::to_string(kBetween + 3) +
                              " converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n");
    struct stat x, y;
    ASSERT_EQ(stat(path("tree/a/x.wrl").c_str(), &x), 0);
    ASSERT_EQ(stat(path("tree/z/y.wrl").c_str(), &y), 0);
    EXPECT_EQ(x.st_ino, y.st_ino);
    EXPECT_EQ(x.st_nlink, 2u);
    EXPECT_EQ(readFile(path("tree/z/y.wrl")), kFinalWorld);
  }
}

// A stop that comes while a file with several names is being replaced
// (the run stopped at the replacement of its first name, then sent SIGTERM,
// HUP or INT) leaves every file's names one file, old or new: the other
// names of a file whose first was converted get the new text, never a text
// of their own. Once such names were split into two files, the old draft
// under the others, and the next run converted those on their own.
TEST_F(SafetyTest, AStopLeavesTheNamesOfAFileOneFile) {
  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  constexpr int kFiles = 6;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    removeFolder(path("tree"));
    for (const char* name : {"tree", "tree/a", "tree/b"}) ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
    for (int file = 0; file < kFiles; ++file) {
      const std::string number = std::to_string(file);
      writeFile(path("tree/a/f" + number + ".wrl"), kDraftWorld);
      ASSERT_EQ(link(path("tree/a/f" + number + ".wrl").c_str(), path("tree/b/h" + number + ".wrl").c_str()), 0);
    }
    ProgramOptions options;
    options.pauseAt = "rename";
    // One job, so that the run stops at one replacement only; with more, each
    // worker stops at its own, and the same steps (the first name replaced,
    // its other names linked) run on the workers' threads.
    PausedProgram run = startPaused({"-i", "-j", "1", path("tree")}, options);
    ASSERT_TRUE(run.stopped) << "the run did not stop at its first replacement";
    const ProgramResult result = resumeProgram(&run, signal);
    EXPECT_NE(result.status, -2) << "the run hung";
    int converted = 0;
    for (int file = 0; file < kFiles; ++file) {
      const std::string number = std::to_string(file);
      const std::string f = path("tree/a/f" + number + ".wrl"), h = path("tree/b/h" + number + ".wrl");
      struct stat first, other;
      ASSERT_EQ(stat(f.c_str(), &first), 0);
      ASSERT_EQ(stat(h.c_str(), &other), 0);
      EXPECT_EQ(first.st_ino, other.st_ino) << "f" << number << " and h" << number << " split";
      EXPECT_EQ(other.st_nlink, 2u);
      EXPECT_TRUE(oldOrNew(readFile(f))) << f;
      if (readFile(f) == kFinalWorld) ++converted;
    }
    EXPECT_GE(converted, 1) << "the file under way when the stop came was not finished";
    EXPECT_NE(result.err.find(std::to_string(2 * converted) + " converted"), std::string::npos)
        << "every name of a converted file is counted: " << result.err;
    EXPECT_FALSE(hasSpools(path("tree")));
  }
}

// A thousand folders, each with one name of a file whose other name lies
// in a folder searched after all of them, under 256 open files: every
// file converted, its names one file; no file waits for a descriptor.
TEST_F(SafetyTest, ManyFilesWaitingForTheirOtherNamesHoldNoDescriptors) {
  constexpr int kFolders = 1000;
  ASSERT_EQ(mkdir(path("tree/z").c_str(), 0755), 0);
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string name = path("tree/f" + std::to_string(folder));
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    writeFile(name + "/w.wrl", kDraftWorld);
    ASSERT_EQ(link((name + "/w.wrl").c_str(), path("tree/z/" + std::to_string(folder) + ".wrl").c_str()), 0);
  }
  ProgramOptions options;
  options.openFileLimit = 256;
  const ProgramResult result = runConverter({"-i", path("tree")}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, std::to_string(2 * kFolders + 1) +
                            " converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n");
  int oneFile = 0;
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string name = path("tree/f" + std::to_string(folder) + "/w.wrl");
    struct stat first, other;
    if (stat(name.c_str(), &first) == 0 &&
        stat(path("tree/z/" + std::to_string(folder) + ".wrl").c_str(), &other) == 0 &&
        first.st_ino == other.st_ino && readFile(name) == kFinalWorld) {
      ++oneFile;
    }
  }
  EXPECT_EQ(oneFile, kFolders);
}

// Makes `depth` folders named "d", one in the other, below the open folder
// `fd`, with a draft in each; returns the deepest, open.
int makeChain(int fd, int depth) {
  for (int level = 0; level < depth && fd >= 0; ++level) {
    const int file = openat(fd, "w.wrl", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0 || write(file, kDraftWorld.data(), kDraftWorld.size()) != ssize_t(kDraftWorld.size()) ||
        close(file) != 0 || mkdirat(fd, "d", 0755) != 0) {
      close(fd);
      return -1;
    }
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

// From the deepest folder of a chain, open as `fd`, up to the top: how many
// of the folders hold a converted world. Each is emptied and removed on
// the way, since no path to the lower ones is short enough to remove them.
int convertedInChainAndRemove(int fd, int depth) {
  int converted = 0;
  for (int level = depth; level > 0 && fd >= 0; --level) {
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent;
    if (fd < 0) break;
    unlinkat(fd, "d", AT_REMOVEDIR);
    if (readAt(fd, "w.wrl") == kFinalWorld) ++converted;
    unlinkat(fd, "w.wrl", 0);
  }
  if (fd >= 0) close(fd);
  return converted;
}

// 3,000 folders deep, under 64 open files: every level converted, no file
// failed, whatever the depth.
TEST_F(SafetyTest, DepthTakesNoDescriptors) {
  constexpr int kDepth = 3000;
  const int deepest = makeChain(open(path("tree/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), kDepth);
  ASSERT_GE(deepest, 0);
  ProgramOptions options;
  options.openFileLimit = 64;
  const ProgramResult result = runConverter({"-i", path("tree")}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, std::to_string(kDepth) +
                            " converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n");
  EXPECT_EQ(convertedInChainAndRemove(deepest, kDepth), kDepth);
}

}  // namespace
