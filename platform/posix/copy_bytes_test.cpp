#include "platform/posix/copy_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "testing/scratch_folder.h"

namespace {

using platform::CopyMethod;
using platform::CopyStatus;
using platform::copyBytes;
using platform::copyKeepingHoles;

const CopyMethod kMethods[] = {CopyMethod::kCopyFileRange, CopyMethod::kSendfile,
                               CopyMethod::kReadWrite};

std::string pattern(size_t size) {
  std::string text(size, '\0');
  // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1792 + 1,
  // stored as 1, so a misplaced block shows up in a comparison.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  return text;
}

class CopyBytesTest : public testing::TestWithParam<CopyMethod>, protected ScratchFolder {
 protected:
  void SetUp() override {
    if (!platform::canCopyWith(GetParam())) GTEST_SKIP() << "this build has no such call";
  }
  void TearDown() override {
    for (int fd : opened_) close(fd);
  }
  int openFile(const std::string& file, int flags) {
    const int fd = open(file.c_str(), flags | O_CLOEXEC, 0644);
    // Not ASSERT_GE, which cannot be used in a function that returns a value; a failed open is
    // still stored, and closing -1 merely fails.
    EXPECT_GE(fd, 0) << file;
    opened_.push_back(fd);
    return fd;
  }
  // A source file holding `bytes`, its offset at `offset`.
  int source(const std::string& bytes, off_t offset) {
    const int fd = openFile(path("source"), O_RDWR | O_CREAT | O_TRUNC);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The write left the offset at the end, and copyBytes starts wherever the offset stands.
    EXPECT_EQ(lseek(fd, offset, SEEK_SET), offset);
    return fd;
  }
  std::string contents(int fd) {
    std::string text;
    char block[65536];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(got));
    return text;
  }

  // A file `length` bytes long, holding `runs` (its offset and bytes each)
  // and holes elsewhere, open for reading at an offset of its middle;
  // skipped where the scratch folder's file system keeps no holes.
  int sparseSource(const std::vector<std::pair<off_t, std::string>>& runs, off_t length) {
    const int fd = openFile(path("sparse"), O_RDWR | O_CREAT | O_TRUNC);
    for (const auto& run : runs) {
      EXPECT_EQ(pwrite(fd, run.second.data(), run.second.size(), run.first),
                static_cast<ssize_t>(run.second.size()));
    }
    EXPECT_EQ(ftruncate(fd, length), 0);
    EXPECT_EQ(lseek(fd, length / 2, SEEK_SET), length / 2);
    return fd;
  }

  std::vector<int> opened_;
};

TEST_P(CopyBytesTest, CopiesTheRestToAFileAtItsOffset) {
  // Larger than the 128 KiB block of the read and write loop: the 299000 bytes copied take two
  // full blocks and 36856 more.
  const std::string bytes = pattern(300000);
  const int from = source(bytes, 1000);
  const int to = openFile(path("to"), O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_EQ(write(to, "head", 4), 4);
  EXPECT_EQ(copyBytes(from, to, GetParam()), CopyStatus::kDone);
  EXPECT_EQ(lseek(to, 0, SEEK_CUR), 4 + 299000);
  EXPECT_EQ(lseek(from, 0, SEEK_CUR), 300000);
  ASSERT_EQ(lseek(to, 0, SEEK_SET), 0);
  EXPECT_EQ(contents(to), "head" + bytes.substr(1000));
}

TEST_P(CopyBytesTest, AppendsToAFileOpenedForAppending) {
  const std::string bytes = pattern(5000);
  const int from = source(bytes, 0);
  const int to = openFile(path("log"), O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_EQ(write(to, "old\n", 4), 4);
  EXPECT_EQ(copyBytes(from, to, GetParam()), CopyStatus::kDone);
  EXPECT_EQ(contents(openFile(path("log"), O_RDONLY)), "old\n" + bytes);
}

TEST_P(CopyBytesTest, CopiesIntoAPipe) {
  const std::string bytes = pattern(50000);  // fits the pipe, no reader needed
  const int from = source(bytes, 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  opened_.push_back(ends[0]);
  opened_.push_back(ends[1]);
  EXPECT_EQ(copyBytes(from, ends[1], GetParam()), CopyStatus::kDone);
  // While a write end stays open, contents would block waiting for more instead of seeing the end;
  // popping it keeps TearDown from closing that number twice.
  close(ends[1]);
  opened_.pop_back();
  EXPECT_EQ(contents(ends[0]), bytes);
}

TEST_P(CopyBytesTest, NothingLeftIsDone) {
  const int from = source("abc", 3);
  const int to = openFile(path("to"), O_RDWR | O_CREAT | O_TRUNC);
  EXPECT_EQ(copyBytes(from, to, GetParam()), CopyStatus::kDone);
  EXPECT_EQ(lseek(to, 0, SEEK_END), 0);
}

TEST_P(CopyBytesTest, FailuresAreReported) {
  const int from = source(pattern(5000), 0);
  EXPECT_EQ(copyBytes(from, openFile(path("source"), O_RDONLY), GetParam()),
            CopyStatus::kWriteError);

  const int writeOnly = openFile(path("source"), O_WRONLY);
  const int to = openFile(path("to"), O_RDWR | O_CREAT | O_TRUNC);
  EXPECT_EQ(copyBytes(writeOnly, to, GetParam()), CopyStatus::kReadError);

  // A full disk, last: only root may make the node.
  if (!makeDevice(path("full"), 7)) GTEST_SKIP() << kNoDevices;
  // The read and write loop consumes the source before its write fails, so the first check may
  // have left nothing to copy.
  ASSERT_EQ(lseek(from, 0, SEEK_SET), 0);
  EXPECT_EQ(copyBytes(from, openFile(path("full"), O_WRONLY), GetParam()),
            CopyStatus::kWriteError);
}

TEST_P(CopyBytesTest, FileSizeLimitIsAWriteError) {
  const int from = source(pattern(5000), 0);
  const int to = openFile(path("to"), O_RDWR | O_CREAT | O_TRUNC);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process; ignored, the write past the limit fails with EFBIG
  // instead.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops, so it can be raised again without privilege. Of 5000 bytes, 1000
  // fit and the next write fails.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const CopyStatus status = copyBytes(from, to, GetParam());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, CopyStatus::kWriteError);
  EXPECT_EQ(lseek(to, 0, SEEK_END), 1000);
}

// Sparse files: data at the start, in the middle and at the end, holes
// between, one that ends in a hole, one that is nothing but a hole. The
// copy has every byte, after what the copy held before its offset, and
// only the source's data takes room on the disk.
TEST_P(CopyBytesTest, KeepsTheHolesOfAFile) {
  if (!VRML_KEEPS_HOLES) GTEST_SKIP() << "this build cannot tell holes (no SEEK_DATA)";
  const off_t kMiB = 1 << 20;
  const std::string head = pattern(5000), middle = pattern(7000), last = pattern(3000);
  struct Layout {
    const char* name;
    std::vector<std::pair<off_t, std::string>> runs;
    off_t length;
  };
  const Layout layouts[] = {
      {"data at both ends", {{0, head}, {2 * kMiB, middle}, {4 * kMiB - 3000, last}}, 4 * kMiB},
      {"a hole at the end", {{0, head}, {1 * kMiB, middle}}, 4 * kMiB},
      {"a hole first", {{3 * kMiB, last}}, 3 * kMiB + 3000},
      {"only a hole", {}, 4 * kMiB},
      {"empty", {}, 0},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const int from = sparseSource(layout.runs, layout.length);
    struct stat source;
    ASSERT_EQ(fstat(from, &source), 0);
    if (source.st_blocks * 512 > 1024 * 1024) GTEST_SKIP() << "this file system keeps no holes";
    std::string expected(static_cast<size_t>(layout.length), '\0');
    for (const auto& run : layout.runs) {
      expected.replace(static_cast<size_t>(run.first), run.second.size(), run.second);
    }

    const int to = openFile(path("to"), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_EQ(write(to, "head", 4), 4);
    ASSERT_EQ(copyKeepingHoles(from, to, GetParam()), CopyStatus::kDone);
    struct stat copy;
    ASSERT_EQ(fstat(to, &copy), 0);
    EXPECT_EQ(copy.st_size, 4 + layout.length);
    // A block more per run where "head" moves its end into the next one.
    EXPECT_LE(copy.st_blocks, source.st_blocks + 64) << "holes written out";
    ASSERT_EQ(lseek(to, 0, SEEK_SET), 0);
    EXPECT_TRUE(contents(to) == "head" + expected);
  }
}

// Where the copy cannot have holes at their places (a pipe, a file opened
// for appending), the zeros they read as are written out.
TEST_P(CopyBytesTest, WritesHolesOutWhereTheyCannotStay) {
  const std::string data = pattern(5000);
  const int from = sparseSource({{0, data}, {40960, data}}, 50000);
  std::string expected(50000, '\0');
  expected.replace(0, data.size(), data).replace(40960, data.size(), data);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  opened_.push_back(ends[0]);
  opened_.push_back(ends[1]);
  EXPECT_EQ(copyKeepingHoles(from, ends[1], GetParam()), CopyStatus::kDone);
  close(ends[1]);
  opened_.pop_back();
  EXPECT_TRUE(contents(ends[0]) == expected);

  const int log = openFile(path("log"), O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_EQ(write(log, "old\n", 4), 4);
  EXPECT_EQ(copyKeepingHoles(from, log, GetParam()), CopyStatus::kDone);
  EXPECT_TRUE(contents(openFile(path("log"), O_RDONLY)) == "old\n" + expected);
}

// A file-size limit met only by the copy's length, past the last data,
// fails the copy.
TEST_P(CopyBytesTest, FileSizeLimitPastTheDataIsAWriteError) {
  if (!VRML_KEEPS_HOLES) GTEST_SKIP() << "this build cannot tell holes (no SEEK_DATA)";
  const int from = sparseSource({{0, pattern(5000)}}, 16 << 20);
  const int to = openFile(path("to"), O_RDWR | O_CREAT | O_TRUNC);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const CopyStatus status = copyKeepingHoles(from, to, GetParam());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, CopyStatus::kWriteError);
  EXPECT_LT(lseek(to, 0, SEEK_END), 1 << 20);
}

const char* nameOf(CopyMethod method) {
  // Indexed by the enum's value, so the order must match CopyMethod.
  static const char* const kNames[] = {"CopyFileRange", "Sendfile", "ReadWrite"};
  return kNames[static_cast<int>(method)];
}

std::string methodName(const testing::TestParamInfo<CopyMethod>& info) { return nameOf(info.param); }

INSTANTIATE_TEST_SUITE_P(Methods, CopyBytesTest, testing::ValuesIn(kMethods), methodName);

}  // namespace

namespace platform {
// Cases named by their method, not by the enum's bytes.
void PrintTo(CopyMethod method, std::ostream* os) { *os << nameOf(method); }
}  // namespace platform
