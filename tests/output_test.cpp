// Whole-program cases for the output stage on POSIX systems: modes, owners
// and symbolic links survive the replacement; devices, FIFOs and folders we
// cannot write get the text copied; a file-size limit leaves the original.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_program.h"

namespace {

using Names = std::vector<std::string>;

const std::string kWorld = "#VRML Draft #2 V2.0 utf8\nDEF I OrientationInterpolator { keys [ 0 1 ] }\n";
const std::string kConverted = "#VRML V2.0 utf8\nDEF I OrientationInterpolator { key [ 0 1 ] }\n";
// An earlier output, which a run replaces (a file of its own is refused).
const std::string kOld = "#VRML V2.0 utf8\n# an earlier output\n";
constexpr long kNobody = 65534;

class OutputTest : public testing::Test, protected ScratchFolder {
 protected:
  void SetUp() override {
    mkdir(path("tmp").c_str(), 0777);
    options.tmpdir = path("tmp");
  }
  void TearDown() override { chmod(path("locked").c_str(), 0755); }
  void writeWithMode(const std::string& name, const std::string& bytes, mode_t mode) {
    writeFile(path(name), bytes);
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  }
  // Runs the rest of the test as an ordinary user, so that folder and file
  // permissions bind as they would for anyone but root. That user must reach
  // the scratch folder and run the converter; where it cannot run the built
  // one (a clone in root's private home folder, say), it runs a copy in a
  // folder of its own. Returns why the test cannot go on, or "".
  std::string runAsNobody() {
    if (geteuid() != 0) return "";
    if (std::system(("chown -R nobody:nogroup '" + folder + "'").c_str()) != 0) {
      return "cannot give " + folder + " to nobody";
    }
    if (!nobodyMay(folder, W_OK | X_OK)) return "an ordinary user cannot reach " + folder;
    if (!nobodyMay(VRML_FINALIZE_BINARY, X_OK)) {
      binaryCopy.emplace();
      options.binary = binaryCopy->path("vrml-finalize");
      writeFile(options.binary, readFile(VRML_FINALIZE_BINARY));
      if (chmod(binaryCopy->folder.c_str(), 0755) != 0 || chmod(options.binary.c_str(), 0755) != 0 ||
          !nobodyMay(options.binary, X_OK)) {
        return "an ordinary user can run neither " VRML_FINALIZE_BINARY " nor a copy in " +
               binaryCopy->folder;
      }
    }
    options.user = kNobody;
    return "";
  }
  // Whether nobody, in no other group, may access `path` with `mode`.
  static bool nobodyMay(const std::string& path, int mode) {
    const pid_t child = fork();
    if (child == 0) {
      const bool may = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 &&
                       setuid(kNobody) == 0 && access(path.c_str(), mode) == 0;
      _exit(may ? 0 : 1);
    }
    int wait = 0;
    return child > 0 && waitpid(child, &wait, 0) == child && WIFEXITED(wait) &&
           WEXITSTATUS(wait) == 0;
  }
  std::optional<ScratchFolder> binaryCopy;  // the converter, where nobody cannot run the built one
  ProgramOptions options;
};

TEST_F(OutputTest, InPlaceKeepsModeAndOwner) {
  const mode_t modes[] = {0640, 0600, 0755, 0604};
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    writeWithMode("w.wrl", kWorld, mode);
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(path("w.wrl").c_str(), kNobody, kNobody), 0);
    }
    const ProgramResult result = runConverter({path("w.wrl"), path("w.wrl")}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(path("w.wrl")), kConverted);
    EXPECT_EQ(fileMode(path("w.wrl")), S_IFREG | mode);
    struct stat status;
    ASSERT_EQ(stat(path("w.wrl").c_str(), &status), 0);
    if (root) {
      EXPECT_EQ(status.st_uid, static_cast<uid_t>(kNobody));
      EXPECT_EQ(status.st_gid, static_cast<gid_t>(kNobody));
    }
    EXPECT_EQ(listFolder(folder), (Names{"tmp", "w.wrl"}));
    EXPECT_EQ(listFolder(path("tmp")), Names{});
  }
}

// A file of our own: the spool is born with 0666 less the umask, which may
// or may not already be the file's mode; either way the file keeps its own,
// set-user-ID, set-group-ID and sticky bits included.
TEST_F(OutputTest, InPlaceKeepsTheModeOfOurOwnFile) {
  const struct {
    int umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {027, 0644}, {0, 0666}, {022, 04644}, {022, 02644}, {022, 01644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.umask << " " << c.mode);
    writeWithMode("w.wrl", kWorld, c.mode);
    options.umask = c.umask;
    const ProgramResult result = runConverter({path("w.wrl"), path("w.wrl")}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(path("w.wrl")), kConverted);
    EXPECT_EQ(fileMode(path("w.wrl")), S_IFREG | c.mode);
    EXPECT_EQ(listFolder(folder), (Names{"tmp", "w.wrl"}));
  }
}

TEST_F(OutputTest, NewFileGetsTheModeOfAFreshlyOpenedFile) {
  writeFile(path("in"), kWorld);
  const struct {
    int umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {027, 0640}, {0, 0666}, {077, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    unlink(path("out").c_str());
    options.umask = c.umask;
    const ProgramResult result = runConverter({path("in"), path("out")}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(path("out")), kConverted);
    EXPECT_EQ(fileMode(path("out")), S_IFREG | c.mode);
  }
  EXPECT_EQ(listFolder(folder), (Names{"in", "out", "tmp"}));
}

TEST_F(OutputTest, SymbolicLinksStayLinks) {
  mkdir(path("real").c_str(), 0755);
  mkdir(path("links").c_str(), 0755);
  writeFile(path("in"), kWorld);
  writeWithMode("real/w.wrl", kOld, 0640);
  // A relative link, a chain of two, and a link to a file not there yet.
  ASSERT_EQ(symlink("../real/w.wrl", path("links/one").c_str()), 0);
  ASSERT_EQ(symlink("one", path("links/two").c_str()), 0);
  ASSERT_EQ(symlink("../real/new.wrl", path("links/dangling").c_str()), 0);
  for (const char* link : {"links/one", "links/two", "links/dangling"}) {
    SCOPED_TRACE(link);
    writeWithMode("real/w.wrl", kOld, 0640);
    const ProgramResult result = runConverter({path("in"), path(link)}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(S_ISLNK(fileMode(path(link))));
    EXPECT_EQ(readFile(path(link)), kConverted);
  }
  EXPECT_EQ(fileMode(path("real/w.wrl")), S_IFREG | 0640);
  EXPECT_EQ(listFolder(path("real")), (Names{"new.wrl", "w.wrl"}));
  EXPECT_EQ(listFolder(path("links")), (Names{"dangling", "one", "two"}));
}

TEST_F(OutputTest, LockedFolderWithWritableFileIsWrittenDirectly) {
  mkdir(path("locked").c_str(), 0755);
  writeWithMode("locked/w.wrl", kWorld, 0664);
  if (const std::string why = runAsNobody(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
  struct stat before;
  ASSERT_EQ(stat(path("locked/w.wrl").c_str(), &before), 0);
  const ProgramResult result =
      runConverter({path("locked/w.wrl"), path("locked/w.wrl")}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(path("locked/w.wrl")), kConverted);
  struct stat after;
  ASSERT_EQ(stat(path("locked/w.wrl").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, S_IFREG | 0664);
  EXPECT_EQ(listFolder(path("locked")), Names{"w.wrl"});
  EXPECT_EQ(listFolder(path("tmp")), Names{});
}

// In the many-file forms a file is never written over in place: where its
// folder takes no new file, it fails and stays as it was.
TEST_F(OutputTest, InPlaceInALockedFolderFailsAndLeavesTheFile) {
  mkdir(path("locked").c_str(), 0755);
  writeWithMode("locked/w.wrl", kWorld, 0666);
  if (const std::string why = runAsNobody(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
  struct stat before;
  ASSERT_EQ(stat(path("locked/w.wrl").c_str(), &before), 0);
  const ProgramResult result = runConverter({"-i", path("locked")}, options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vrml-finalize: " + path("locked/w.wrl") +
                            ": cannot be replaced: its folder is not writable\n"
                            "0 converted, 0 already final, 0 not draft worlds, 0 skipped, 1 failed\n");
  EXPECT_EQ(readFile(path("locked/w.wrl")), kWorld);
  struct stat after;
  ASSERT_EQ(stat(path("locked/w.wrl").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
}

// The set-user-ID and set-group-ID bits stay only where owner and group do:
// an ordinary user who may replace root's file gets a file of their own,
// without them.
TEST_F(OutputTest, SetIdBitsStayOnlyWithOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to root";
  writeWithMode("w.wrl", kWorld, 06777);
  if (const std::string why = runAsNobody(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chown(path("w.wrl").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(path("w.wrl").c_str(), 06777), 0);
  const ProgramResult result = runConverter({"-i", path("w.wrl")}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(path("w.wrl")), kConverted);
  struct stat status;
  ASSERT_EQ(stat(path("w.wrl").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, static_cast<uid_t>(kNobody));
  EXPECT_EQ(status.st_mode, static_cast<mode_t>(S_IFREG | 0777));
}

// A small file system of its own for a test, mounted while it lives.
struct SmallFileSystem {
  explicit SmallFileSystem(const std::string& where) : folder(where) {
    mkdir(folder.c_str(), 0755);
    mounted = geteuid() == 0 &&
              std::system(("mount -t tmpfs -o size=256k,mode=0755 tmpfs '" + folder +
                           "' 2>/dev/null").c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted && std::system(("umount '" + folder + "'").c_str()) != 0) {
      ADD_FAILURE() << "cannot unmount " << folder;
    }
  }
  std::string folder;
  bool mounted = false;
};

// The one-text form writes over a file whose folder takes no new file: a
// full disk is found before a byte changes, and a stop waits until the
// whole text is written.
TEST_F(OutputTest, DirectWriteIsWholeOrNothing) {
  std::string big = kWorld;
  while (big.size() < 400 * 1024) big += "Shape { geometry Box { } }\n";
  writeWithMode("big.wrl", big, 0644);
  const SmallFileSystem small(path("small"));
  if (!small.mounted) GTEST_SKIP() << "cannot mount a small file system here";
  mkdir(path("small/locked").c_str(), 0755);
  // An output that is no draft world of its own (a draft one is refused).
  writeWithMode("small/locked/w.wrl", kConverted, 0666);
  writeWithMode("small/locked/stop.wrl", kWorld, 0666);
  if (const std::string why = runAsNobody(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(path("small/locked").c_str(), 0555), 0);

  ProgramResult result = runConverter({path("big.wrl"), path("small/locked/w.wrl")}, options);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Cannot write file " + path("small/locked/w.wrl") + "\n");
  const std::string left = readFile(path("small/locked/w.wrl"));
  EXPECT_TRUE(left == kConverted) << "left " << left.size() << " bytes";

  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  options.pauseAt = "write";
  PausedProgram run = startPaused({path("small/locked/stop.wrl"), path("small/locked/stop.wrl")}, options);
  ASSERT_TRUE(run.stopped);
  result = resumeProgram(&run, SIGINT);
  EXPECT_EQ(result.status, 128 + SIGINT);
  EXPECT_EQ(readFile(path("small/locked/stop.wrl")), kConverted);
  ASSERT_EQ(chmod(path("small/locked").c_str(), 0755), 0);
}

// A folder one may write and pass through but not list still takes the
// new file: the output is replaced, not written over.
TEST_F(OutputTest, FolderWeMayNotListStillTakesTheNewFile) {
  if (!VRML_SEARCH_HANDLES) GTEST_SKIP() << "this build opens no folder it may not list";
  mkdir(path("hidden").c_str(), 0755);
  writeWithMode("hidden/w.wrl", kWorld, 0644);
  if (const std::string why = runAsNobody(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(path("hidden").c_str(), 0300), 0);
  struct stat before;
  ASSERT_EQ(stat(path("hidden/w.wrl").c_str(), &before), 0);
  const ProgramResult result = runConverter({path("hidden/w.wrl"), path("hidden/w.wrl")}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(chmod(path("hidden").c_str(), 0755), 0);
  EXPECT_EQ(readFile(path("hidden/w.wrl")), kConverted);
  struct stat after;
  ASSERT_EQ(stat(path("hidden/w.wrl").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(listFolder(path("hidden")), Names{"w.wrl"});
}

TEST_F(OutputTest, OutputWeMayNotWriteIsLeftAlone) {
  mkdir(path("locked").c_str(), 0755);
  writeWithMode("in", kWorld, 0644);
  writeWithMode("locked/w.wrl", kOld, 0444);
  writeWithMode("locked/wo.wrl", kOld, 0222);
  writeWithMode("ro.wrl", kOld, 0444);
  if (const std::string why = runAsNobody(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
  // A read-only file, in a locked folder and in a writable one, a new file
  // in a locked folder, and a file in a locked folder that may be written
  // but not read, so that its old text could not be kept for a direct write.
  for (const char* name : {"locked/w.wrl", "ro.wrl", "locked/new.wrl"}) {
    SCOPED_TRACE(name);
    const ProgramResult result = runConverter({path("in"), path(name)}, options);
    EXPECT_EQ(result.status, 255);
    const Reasoned message = splitReason(result.err, path(name));
    EXPECT_EQ(message.fixed, "Cannot open file " + path(name) + " for writing\n");
    EXPECT_EQ(message.reason, strerror(EACCES));
  }
  // One that cannot be read cannot be told to be an earlier output.
  const ProgramResult unread = runConverter({path("in"), path("locked/wo.wrl")}, options);
  EXPECT_EQ(unread.status, 255);
  EXPECT_NE(unread.err.find(path("locked/wo.wrl") +
                            " cannot be read to tell whether it is an earlier output"),
            std::string::npos) << unread.err;
  EXPECT_EQ(readFile(path("locked/w.wrl")), kOld);
  EXPECT_EQ(readFile(path("ro.wrl")), kOld);
  EXPECT_EQ(fileMode(path("ro.wrl")), S_IFREG | 0444);
  EXPECT_EQ(readFile(path("locked/wo.wrl")), kOld);
  EXPECT_EQ(listFolder(path("locked")), (Names{"w.wrl", "wo.wrl"}));
  EXPECT_EQ(listFolder(folder), (Names{"in", "locked", "ro.wrl", "tmp"}));
  EXPECT_EQ(listFolder(path("tmp")), Names{});
}

// A draft world that nobody may read, in a folder they may write: it cannot
// be told to be an earlier output, so it is not written over.
TEST_F(OutputTest, OutputThatCannotBeReadIsNoOutput) {
  writeWithMode("in", kWorld, 0644);
  writeWithMode("out.wrl", kWorld, 0222);
  if (const std::string why = runAsNobody(); !why.empty()) GTEST_SKIP() << why;
  const ProgramResult result = runConverter({path("in"), path("out.wrl")}, options);
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.err.find(path("out.wrl") + " cannot be read to tell whether it is an earlier"
                            " output, which the output would overwrite;"),
            std::string::npos) << result.err;
  EXPECT_EQ(readFile(path("out.wrl")), kWorld);
}

// Text read from standard input, which cannot be read twice, meets the same
// rule for an existing output: a draft or a file that is no final world is
// refused; a final world is taken for an earlier output; and standard input
// that is the output itself converts it where it is.
TEST_F(OutputTest, StandardInputMeetsTheSameRuleForTheOutput) {
  const std::string refusalEnd =
      " to convert each file where it is, use 'vrml-finalize --in-place'\n";
  struct Case {
    const char* name;
    std::string before;
    bool written;
    std::string why;  // where it is refused
  } const cases[] = {
      {"draft", kWorld, false, " is a draft world of its own, which the output would overwrite;"},
      {"VRML 1.0", "#VRML V1.0 ascii\n", false,
       " is a file of its own, not an earlier output, which the output would overwrite;"},
      {"earlier output", kOld, true, ""},
      {"empty", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("out.wrl"), c.before);
    ProgramOptions piped = options;
    piped.input = kWorld;
    const ProgramResult result = runConverter({"-", path("out.wrl")}, piped);
    EXPECT_EQ(result.status, c.written ? 0 : 255) << result.err;
    EXPECT_EQ(readFile(path("out.wrl")), c.written ? kConverted : c.before);
    if (!c.written) {
      EXPECT_NE(result.err.find(path("out.wrl") + c.why + refusalEnd), std::string::npos)
          << result.err;
    }
  }
  // A final text piped in over a final world of another text is refused,
  // as a named final INFILE is; over the very bytes its conversion gives it
  // is written (a rerun changes nothing).
  for (const bool same : {false, true}) {
    SCOPED_TRACE(same ? "final over the same bytes" : "final over another final world");
    writeFile(path("out.wrl"), same ? kConverted : kOld);
    ProgramOptions piped = options;
    piped.input = kConverted;
    const ProgramResult result = runConverter({"-", path("out.wrl")}, piped);
    EXPECT_EQ(result.status, same ? 0 : 255) << result.err;
    EXPECT_EQ(readFile(path("out.wrl")), same ? kConverted : kOld);
    if (!same) {
      EXPECT_NE(result.err.find("vrml-finalize: standard input and " + path("out.wrl") +
                                " are both final worlds, and the output would overwrite the"
                                " second with the first;" + refusalEnd),
                std::string::npos)
          << result.err;
    }
  }
  writeFile(path("self.wrl"), kWorld);
  ProgramOptions redirected = options;
  redirected.stdinPath = path("self.wrl");
  const ProgramResult self = runConverter({"-", path("self.wrl")}, redirected);
  EXPECT_EQ(self.status, 0) << self.err;
  EXPECT_EQ(readFile(path("self.wrl")), kConverted);
}

// The output is looked at again once the text is converted: a file put
// under its name while the input was read is judged as one there before.
// The input is a FIFO, so that the test changes the output while the run
// waits for the text.
TEST_F(OutputTest, OutputSwappedDuringTheRunIsJudgedAgain) {
  const std::string fifo = path("in.wrl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string other = "#VRML V1.0 ascii\nSeparator { }\n";
  for (const bool swap : {true, false}) {
    SCOPED_TRACE(swap ? "swapped" : "written over");
    writeFile(path("out.wrl"), kOld);
    std::thread writer([&] {
      // Opening waits for the run to open its end, after its first look.
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      if (swap) {
        writeFile(path("new.wrl"), other);
        rename(path("new.wrl").c_str(), path("out.wrl").c_str());
      } else {
        writeFile(path("out.wrl"), other);
      }
      (void)!write(fd, kWorld.data(), kWorld.size());
      close(fd);
    });
    const ProgramResult result = runConverter({fifo, path("out.wrl")}, options);
    writer.join();
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.err.find(path("out.wrl") + " is a file of its own, not an earlier output"),
              std::string::npos) << result.err;
    EXPECT_EQ(readFile(path("out.wrl")), other);
  }
}

TEST_F(OutputTest, DevicesAreWrittenNotReplaced) {
  writeFile(path("in"), kWorld);
  if (!makeDevice(path("full"), 7) || !makeDevice(path("null"), 3)) GTEST_SKIP() << kNoDevices;
  ProgramResult result = runConverter({path("in"), path("full")}, options);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Cannot write file " + path("full") + "\n");
  result = runConverter({path("in"), path("null")}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(S_ISCHR(fileMode(path("full"))));
  EXPECT_TRUE(S_ISCHR(fileMode(path("null"))));
  EXPECT_EQ(listFolder(folder), (Names{"full", "in", "null", "tmp"}));
  EXPECT_EQ(listFolder(path("tmp")), Names{});
}

TEST_F(OutputTest, FifoIsWrittenNotReplaced) {
  writeFile(path("in"), kWorld);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = open(path("fifo").c_str(), O_RDONLY);
    char buffer[4096];
    ssize_t got;
    while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) received.append(buffer, got);
    if (fd >= 0) close(fd);
  });
  const ProgramResult result = runConverter({path("in"), path("fifo")}, options);
  // Should the run have failed before opening the FIFO, free the reader.
  const int unblock = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) close(unblock);
  reader.join();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(received, kConverted);
  EXPECT_EQ(fileMode(path("fifo")), S_IFIFO | 0600);
}

TEST_F(OutputTest, FileSizeLimitLeavesTheOriginal) {
  std::string big = kWorld;
  while (big.size() < 300 * 1024) big += "Shape { geometry Box { } }\n";
  writeWithMode("w.wrl", big, 0640);
  options.fileSizeLimit = 100 * 1024;
  const ProgramResult result = runConverter({path("w.wrl"), path("w.wrl")}, options);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Cannot write temp file.  Are you out of disk space?\n");
  EXPECT_EQ(readFile(path("w.wrl")), big);
  EXPECT_EQ(fileMode(path("w.wrl")), S_IFREG | 0640);
  EXPECT_EQ(listFolder(folder), (Names{"tmp", "w.wrl"}));
}

TEST_F(OutputTest, FullDeviceIsAWriteError) {
  writeFile(path("in"), kWorld);
  if (!makeDevice(path("full"), 7)) GTEST_SKIP() << kNoDevices;
  ProgramResult result = runConverter({path("in"), path("full")});
  EXPECT_EQ(result.err, "Cannot write file " + path("full") + "\n");
  EXPECT_EQ(result.status, 255);

  ProgramOptions toFull;
  toFull.stdoutPath = path("full");
  result = runConverter({path("in")}, toFull);
  EXPECT_EQ(result.err, "Cannot write standard output\n");
  EXPECT_EQ(result.status, 255);
}

TEST_F(OutputTest, SpoolWriteFailureLeavesTheOutput) {
  std::string big = kWorld;
  for (int i = 0; i < 1000; ++i) big += "Shape { }\n";
  writeFile(path("in"), big);
  writeFile(path("keep"), kOld);
  ProgramOptions smallFiles;
  smallFiles.tmpdir = folder;
  smallFiles.fileSizeLimit = 1000;
  const ProgramResult result = runConverter({path("in"), path("keep")}, smallFiles);
  EXPECT_EQ(result.err, "Cannot write temp file.  Are you out of disk space?\n");
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(readFile(path("keep")), kOld);
}

}  // namespace
