// Whole-program cases for the output stage on a small ext4 file system of
// the test's own, loop-mounted, where the flags, attributes and space of a
// real disk can be set up: the direct write on a nearly full disk and under
// stops, append-only folders, file capabilities, holes in a world and in
// a file -o copies as it is. Run as root;
// skipped, saying why, where no loop mount can be had.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/run_program.h"

namespace {

using Names = std::vector<std::string>;

const std::string kDraftHeader = "#VRML Draft #2 V2.0 utf8\n";
const std::string kFinalHeader = "#VRML V2.0 utf8\n";
// Each line grows by four bytes ("rgb" and "values" become longer names).
const std::string kOldLine = "DEF C Color { rgb [ 1 0 0 ] } DEF P PositionInterpolator { values [ 0 0 0 ] }\n";
const std::string kNewLine = "DEF C Color { color [ 1 0 0 ] } DEF P PositionInterpolator { keyValue [ 0 0 0 ] }\n";

// A world of at least `bytes` and its converted text.
struct World {
  std::string oldText = kDraftHeader, newText = kFinalHeader;
  explicit World(size_t bytes) {
    while (oldText.size() < bytes) oldText += kOldLine, newText += kNewLine;
  }
};

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class Ext4OutputTest : public testing::Test, protected ScratchFolder {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
    disk = path("disk");
    // No blocks kept for root: the free space is what the test leaves.
    if (!run("truncate -s " + imageSize + " '" + path("image") + "'") ||
        !run("mkfs.ext4 -q -m 0 -F '" + path("image") + "'") || mkdir(disk.c_str(), 0755) != 0 ||
        !run("mount -o loop '" + path("image") + "' '" + disk + "'")) {
      GTEST_SKIP() << "cannot loop-mount an ext4 image here (mkfs.ext4, mount -o loop)";
    }
    mounted = true;
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    options.tmpdir = path("tmp");
  }
  void TearDown() override {
    if (!mounted) return;
    for (const std::string& flagged : flaggedFolders) run("chattr -ia '" + flagged + "'");
    if (!run("umount '" + disk + "'")) ADD_FAILURE() << "cannot unmount " << disk;
  }
  // A folder on the disk for chattr's flags ("+i": nothing may be made,
  // renamed or removed there, even by root; "+a": only added), which are
  // taken off again at the end.
  std::string flaggedFolder(const std::string& name) {
    const std::string made = disk + "/" + name;
    mkdir(made.c_str(), 0755);
    flaggedFolders.push_back(made);
    return made;
  }
  bool setFlags(const std::string& folder, const std::string& flags) {
    return run("chattr " + flags + " '" + folder + "'");
  }

  std::string imageSize = "24M";  // a fixture may set another before SetUp
  std::string disk;
  bool mounted = false;
  std::vector<std::string> flaggedFolders;
  ProgramOptions options;
};

// Fills the disk up to `spare` bytes of free space.
void fillDisk(const std::string& disk, long spare) {
  const std::string filler = disk + "/filler";
  FILE* file = std::fopen(filler.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const std::string block(64 * 1024, 'x');
  while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
  }
  std::fclose(file);
  struct stat status;
  ASSERT_EQ(stat(filler.c_str(), &status), 0);
  ASSERT_EQ(truncate(filler.c_str(), status.st_size - spare), 0);
  sync();
}

// The one-text form writes over a file whose folder takes no new file. On
// a disk with less free space than the text grows by, the file keeps its
// old bytes and length (ext4 reserves part of the space before it fails).
TEST_F(Ext4OutputTest, DirectWriteOnANearlyFullDiskLeavesTheOldFile) {
  const World world(4'000'000);
  const std::string locked = flaggedFolder("locked");
  const std::string w = locked + "/w.wrl";
  writeFile(w, world.oldText);
  fillDisk(disk, 100 * 1024);
  ASSERT_TRUE(setFlags(locked, "+i"));
  const ProgramResult result = runConverter({w, w}, options);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Cannot write file " + w + "\n");
  const std::string left = readFile(w);
  EXPECT_TRUE(left == world.oldText) << "left " << left.size() << " bytes of " << world.oldText.size();
  EXPECT_EQ(listFolder(locked), Names{"w.wrl"});
  EXPECT_EQ(listFolder(path("tmp")), Names{});
}

// The old text is copied aside before the direct write; where the
// temporary folder has room for the converted text but not for that copy,
// the run fails before a byte of the file changes.
TEST_F(Ext4OutputTest, NoRoomToKeepTheOldTextChangesNothing) {
  // Each line shrinks by three bytes, so the new text is the smaller.
  std::string oldText = kDraftHeader, newText = kFinalHeader;
  while (oldText.size() < 3'000'000) {
    oldText += "DEF S Switch { choices [ ] } DEF L LOD { levels [ ] } DEF K ScalarInterpolator { keys [ 0 1 ] }\n";
    newText += "DEF S Switch { choice [ ] } DEF L LOD { level [ ] } DEF K ScalarInterpolator { key [ 0 1 ] }\n";
  }
  const std::string locked = flaggedFolder("locked");
  const std::string w = locked + "/w.wrl";
  writeFile(w, oldText);
  options.tmpdir = disk + "/tmp";
  ASSERT_EQ(mkdir(options.tmpdir.c_str(), 0755), 0);
  fillDisk(disk, static_cast<long>(newText.size() + (oldText.size() - newText.size()) / 2));
  ASSERT_TRUE(setFlags(locked, "+i"));
  const ProgramResult result = runConverter({w, w}, options);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Cannot write file " + w + "\n");
  EXPECT_TRUE(readFile(w) == oldText);
  EXPECT_EQ(listFolder(options.tmpdir), Names{});
}

// SIGINT, SIGTERM or SIGHUP at any moment of a direct write: the file holds
// its old text or its new one, and the run ends by the signal or has
// finished. The moments are drawn at random over the length of a run.
TEST_F(Ext4OutputTest, DirectWriteStoppedAnywhereLeavesOldOrNewText) {
  const World world(4'000'000);
  const std::string locked = flaggedFolder("locked");
  const std::string w = locked + "/w.wrl";
  writeFile(w, world.oldText);
  ASSERT_TRUE(setFlags(locked, "+i"));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(runConverter({w, w}, options).status, 0);
  const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_EQ(readFile(w), world.newText);
  std::mt19937 draw(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, length.count() * 5 / 4);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int stopped = 0;
  for (int round = 0; round < 45; ++round) {
    const int signalNumber = signals[round % 3];
    const long after = moment(draw);
    SCOPED_TRACE(std::string(strsignal(signalNumber)) + " after " + std::to_string(after) + " us");
    writeFile(w, world.oldText);
    const pid_t child = fork();
    if (child == 0) {
      setenv("TMPDIR", path("tmp").c_str(), 1);
      execConverter({w, w});
    }
    ASSERT_GT(child, 0);
    usleep(static_cast<useconds_t>(after));
    kill(child, signalNumber);
    int wait = 0;
    ASSERT_EQ(waitpid(child, &wait, 0), child);
    if (WIFSIGNALED(wait)) {
      ++stopped;
      EXPECT_EQ(WTERMSIG(wait), signalNumber);
    } else {
      EXPECT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0);
    }
    const std::string left = readFile(w);
    EXPECT_TRUE(left == world.oldText || left == world.newText)
        << "a cut or mixed world of " << left.size() << " bytes";
    EXPECT_EQ(listFolder(locked), Names{"w.wrl"});
    EXPECT_EQ(listFolder(path("tmp")), Names{});
  }
  // Not a failure: a very busy machine may let every run finish first.
  if (stopped == 0) std::printf("note: no run was stopped\n");
}

// An append-only folder takes a new file but lets it neither be renamed
// over the old one nor removed: the many-file forms fail there before a
// spool is made; the one-text form writes the file directly.
TEST_F(Ext4OutputTest, AppendOnlyFolderFailsBeforeASpoolIsMade) {
  if (!VRML_TELLS_APPEND_ONLY) GTEST_SKIP() << "this build cannot tell an append-only folder";
  const World world(1000);
  const std::string folder = flaggedFolder("growing");
  const std::string w = folder + "/w.wrl";
  writeFile(w, world.oldText);
  if (!setFlags(folder, "+a")) GTEST_SKIP() << "chattr +a is refused here";
  ProgramResult result = runConverter({"-i", folder}, options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vrml-finalize: " + w +
                            ": cannot be replaced: its folder is append-only\n"
                            "0 converted, 0 already final, 0 not draft worlds, 0 skipped, 1 failed\n");
  EXPECT_EQ(readFile(w), world.oldText);
  EXPECT_EQ(listFolder(folder), Names{"w.wrl"});

  struct stat before, after;
  ASSERT_EQ(stat(w.c_str(), &before), 0);
  result = runConverter({w, w}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(w), world.newText);
  ASSERT_EQ(stat(w.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(listFolder(folder), Names{"w.wrl"});
}

// File capabilities give a privilege to a program's bytes: new bytes do not
// inherit them, in either form, while other attributes stay.
TEST_F(Ext4OutputTest, FileCapabilitiesDoNotStayOnTheNewText) {
  if (!VRML_COPIES_ATTRIBUTES) GTEST_SKIP() << "this build copies no extended attributes";
  const World world(1000);
  const std::string w = disk + "/w.wrl";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{w, w}, std::vector<std::string>{"-i", w}}) {
    SCOPED_TRACE(arguments[0]);
    writeFile(w, world.oldText);
    if (!run("setcap cap_net_raw+ep '" + w + "'")) GTEST_SKIP() << "no setcap, or it is refused here";
    ASSERT_EQ(setxattr(w.c_str(), "user.origin", "scan 7", 6, 0), 0);
    ASSERT_GT(getxattr(w.c_str(), "security.capability", nullptr, 0), 0);
    const ProgramResult result = runConverter(arguments, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(w), world.newText);
    EXPECT_LT(getxattr(w.c_str(), "security.capability", nullptr, 0), 0);
    EXPECT_EQ(errno, ENODATA);
    char origin[16] = {};
    EXPECT_EQ(getxattr(w.c_str(), "user.origin", origin, sizeof origin), 6);
    EXPECT_EQ(std::string(origin), "scan 7");
  }
}

// A hole in a world reads as zero bytes, which the conversion passes on as
// any other bytes: the new file holds them, written out.
TEST_F(Ext4OutputTest, AHoleComesOutAsTheZeroBytesItReadsAs) {
  const std::string w = disk + "/w.wrl";
  const std::string head = kDraftHeader + "Switch { choices [ ] }\n# ";
  const off_t hole = 1 << 20;
  writeFile(w, head);
  ASSERT_EQ(truncate(w.c_str(), static_cast<off_t>(head.size()) + hole), 0);
  FILE* file = std::fopen(w.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fputs("\nSwitch { choices [ ] }\n", file);
  std::fclose(file);
  const ProgramResult result = runConverter({"-i", w}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string expected = kFinalHeader + "Switch { choice [ ] }\n# " +
                               std::string(static_cast<size_t>(hole), '\0') +
                               "\nSwitch { choice [ ] }\n";
  EXPECT_TRUE(readFile(w) == expected);
}


// A disk of 100 MB for -o's copies of files of gigabytes, nearly all hole.
class Ext4SparseCopyTest : public Ext4OutputTest {
 protected:
  Ext4SparseCopyTest() { imageSize = "100M"; }
};

// A file of `length` bytes holding `runs` (offset and bytes each) and holes
// elsewhere.
void makeSparse(const std::string& file, const std::vector<std::pair<off_t, std::string>>& runs,
                off_t length) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << file;
  for (const auto& run : runs) {
    ASSERT_EQ(pwrite(fd, run.second.data(), run.second.size(), run.first),
              static_cast<ssize_t>(run.second.size()));
  }
  ASSERT_EQ(ftruncate(fd, length), 0);
  ASSERT_EQ(close(fd), 0);
}

// The next offset from `at` of `fd` that is not a hole, or `end`.
off_t nextData(int fd, off_t at, off_t end) {
  const off_t data = lseek(fd, at, SEEK_DATA);
  return data < 0 || data > end ? end : data;
}
off_t nextHole(int fd, off_t at, off_t end) {
  const off_t hole = lseek(fd, at, SEEK_HOLE);
  return hole < 0 || hole > end ? end : hole;
}

// Whether two files hold the same bytes, as cmp says, reading all but the
// stretches that are holes in both (which read as zeros in both): cmp reads
// gigabytes of zeros for seconds.
bool sameBytes(const std::string& a, const std::string& b) {
  const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat sa, sb;
  bool same = fa >= 0 && fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 &&
              sa.st_size == sb.st_size;
  const off_t end = same ? sa.st_size : 0;
  const size_t kBlock = 1 << 16;
  const std::unique_ptr<char[]> ba(new char[kBlock]), bb(new char[kBlock]);
  for (off_t at = 0; same && at < end;) {
    at = std::min(nextData(fa, at, end), nextData(fb, at, end));
    const off_t stop = std::max(nextHole(fa, at, end), nextHole(fb, at, end));
    for (; same && at < stop; at += static_cast<off_t>(kBlock)) {
      const size_t size = static_cast<size_t>(std::min<off_t>(stop - at, static_cast<off_t>(kBlock)));
      same = pread(fa, ba.get(), size, at) == static_cast<ssize_t>(size) &&
             pread(fb, bb.get(), size, at) == static_cast<ssize_t>(size) &&
             std::memcmp(ba.get(), bb.get(), size) == 0;
    }
    at = std::min(at, stop);
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

// -o copies a file as it is with its holes, as cp -a does: files of 2 GiB
// holding a few KiB, one with data at its start, middle and end, one ending
// in a hole, fit a 100 MB disk, and their copies take a few blocks each.
TEST_F(Ext4SparseCopyTest, CopyKeepsTheHolesOfAFile) {
  if (!VRML_KEEPS_HOLES) GTEST_SKIP() << "this build cannot tell holes (no SEEK_DATA)";
  const off_t kGiB = off_t{1} << 30;
  const std::string source = path("source");
  ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((source + "/logs").c_str(), 0755), 0);
  const std::string data(4096, 'd'), more(3000, 'm');
  makeSparse(source + "/disk.img", {{0, data}, {kGiB, more}, {2 * kGiB - 4096, data}}, 2 * kGiB);
  makeSparse(source + "/logs/ring", {{0, more}, {kGiB + 5, data}}, 2 * kGiB);
  const std::string world = source + "/w.wrl";
  writeFile(world, kDraftHeader + "Switch { choices [ ] }\n");
  const std::string copy = disk + "/copy";
  const ProgramResult result = runConverter({"-o", copy, source}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(copy + "/w.wrl"), kFinalHeader + "Switch { choice [ ] }\n");
  for (const char* name : {"/disk.img", "/logs/ring"}) {
    SCOPED_TRACE(name);
    struct stat original, copied;
    ASSERT_EQ(stat((source + name).c_str(), &original), 0);
    ASSERT_LT(original.st_blocks, 1024) << "the test's own folder keeps no holes";
    ASSERT_EQ(stat((copy + name).c_str(), &copied), 0);
    EXPECT_EQ(copied.st_size, 2 * kGiB);
    EXPECT_LT(copied.st_blocks, 1024) << "holes written out";
    EXPECT_TRUE(sameBytes(source + name, copy + name));
  }
}

}  // namespace
