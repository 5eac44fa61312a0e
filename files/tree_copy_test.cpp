#include "files/tree_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/ordered_pool.h"
#include "files/world_file.h"
#include "testing/scratch_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int kWorkers = 4;
constexpr time_t kOldTime = 1000000000;  // September 2001

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void makeOld(const std::string& path) {
  const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat statOf(const std::string& path) {
  struct stat result {};
  EXPECT_EQ(lstat(path.c_str(), &result), 0) << path;
  return result;
}

// Copies `original` into `out` as a run does: each entry placed by the walk,
// worked on by `kWorkers` workers, and finished in the order found; another
// name of a file in its turn. The first files found take the longest, so
// that the walk leaves each folder while its files are still being written.
// Returns what failed.
std::vector<std::string> copyTree(const std::string& original, const std::string& out) {
  TreeCopy copy;
  std::string refusal;
  if (!copy.start({original.c_str()}, out.c_str(), &refusal)) return {"refused: " + refusal};
  std::vector<std::unique_ptr<Workspace>> spaces;
  for (int worker = 0; worker < kWorkers; ++worker) spaces.push_back(std::make_unique<Workspace>());
  std::vector<std::string> failures;
  int found = 0;
  OrderedPool pool(
      kWorkers,
      [&](const FoundFile& file, int worker) {
        Workspace* space = spaces[static_cast<size_t>(worker)].get();
        if (file.repeat) return copy.copyRepeat(file, space, false);
        if (file.kind == EntryKind::kFile) {
          std::this_thread::sleep_for(std::chrono::milliseconds(file.identity.size % 16));
        }
        return workOnFile(file, Task::kCopy, space);
      },
      [&](const FoundFile& file, FileOutcome&& outcome) {
        if (outcome.verdict == Verdict::kFailed) {
          failures.push_back(file.path + ": " + outcome.message);
        } else if (file.kind == EntryKind::kFolderEnd) {
          if (const std::error_code error = copy.finishFolder(file)) {
            failures.push_back(file.path + ": " + platform::errorText(error));
          }
        }
        copy.noteCopied(file, outcome);
      });
  walkEveryEntry(
      {original.c_str()},
      [&](FoundFile&& file) {
        copy.place(&file);
        ++found;
        const bool inTurn = file.repeat;
        pool.add(std::move(file), inTurn);
        return true;
      },
      nullptr, diskWalkSystem(), [&](const platform::Folder& opened) { return copy.searches(opened); });
  pool.drain();
  if (found == 0) failures.push_back("nothing found");
  return failures;
}

class TreeCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!platform::copiesTrees()) GTEST_SKIP() << "no copies of trees on this system";
    ASSERT_EQ(mkdir(original.c_str(), 0755), 0);
  }

  ScratchFolder scratch;
  const std::string original = scratch.path("original");
  const std::string out = scratch.path("out");
};

// A folder of the copy gets its original's mode and times only once every
// file in it is written, however the workers' files overtake each other:
// given any sooner, the files written after would change its times, and a
// folder never given them would keep the copy's private mode.
TEST_F(TreeCopyTest, FolderGetsItsModeAndTimesOnceEverythingInItIsWritten) {
  const std::string outer = original + "/outer", inner = outer + "/inner";
  ASSERT_EQ(mkdir(outer.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
  for (int n = 0; n < 24; ++n) {
    // Sizes that fall as the names rise: the first found sleep the longest.
    writeFile(outer + "/f" + std::to_string(100 + n), std::string(static_cast<size_t>(40 - n), 'x'));
    writeFile(inner + "/g" + std::to_string(100 + n), std::string(static_cast<size_t>(40 - n), 'y'));
  }
  ASSERT_EQ(chmod(outer.c_str(), 0750), 0);
  ASSERT_EQ(chmod(inner.c_str(), 0711), 0);
  makeOld(inner);
  makeOld(outer);

  EXPECT_EQ(copyTree(original, out), std::vector<std::string>());

  for (const auto& [folder, mode] : {std::pair{"/outer", 0750}, std::pair{"/outer/inner", 0711}}) {
    const struct stat copied = statOf(out + folder);
    EXPECT_EQ(copied.st_mode & 07777, static_cast<mode_t>(mode)) << folder;
    EXPECT_EQ(copied.st_mtime, kOldTime) << folder;
  }
  EXPECT_EQ(statOf(out + "/outer/f123").st_size, 17);
  EXPECT_EQ(statOf(out + "/outer/inner/g100").st_size, 40);
}

// The names of a file with several are one file in the copy too, of their
// kind: a draft world's world names share its conversion, its other names
// the copy as it is.
TEST_F(TreeCopyTest, NamesOfOneFileStayOneFileOfEachKind) {
  writeFile(original + "/a.wrl", "#VRML Draft #2 V2.0 utf8\nShape {}\n");
  ASSERT_EQ(link((original + "/a.wrl").c_str(), (original + "/b.txt").c_str()), 0);
  ASSERT_EQ(link((original + "/a.wrl").c_str(), (original + "/c.wrl").c_str()), 0);
  ASSERT_EQ(link((original + "/a.wrl").c_str(), (original + "/d.txt").c_str()), 0);

  EXPECT_EQ(copyTree(original, out), std::vector<std::string>());

  const struct stat a = statOf(out + "/a.wrl"), b = statOf(out + "/b.txt");
  EXPECT_EQ(statOf(out + "/c.wrl").st_ino, a.st_ino);
  EXPECT_EQ(statOf(out + "/d.txt").st_ino, b.st_ino);
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  EXPECT_EQ(b.st_size, statOf(original + "/a.wrl").st_size);
  EXPECT_NE(b.st_ino, statOf(original + "/a.wrl").st_ino);
}

}  // namespace
#endif
