// Folders closed to spare descriptors are opened again only as the same
// folder: by their parent's handle, or through ".." of a folder below.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/scratch_folder.h"

namespace {

using platform::FileIdentity;
using platform::Folder;

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class FoldersTest : public testing::Test, protected ScratchFolder {
 protected:
  // Opens the entry `name` of `parent`, which must be a folder.
  std::shared_ptr<Folder> child(const std::shared_ptr<Folder>& parent, const std::string& name) {
    FileIdentity identity;
    if (parent->identify(name, &identity)) return nullptr;
    std::error_code error;
    return Folder::openChild(parent, name, identity, error);
  }
  // Opens many other folders, held by nobody, so that the longest idle
  // ones are closed; they stay alive in `others`.
  void crowdOut(const std::shared_ptr<Folder>& root) {
    for (int other = 0; other < 64; ++other) {
      const std::string name = "other" + std::to_string(others.size());
      ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
      others.push_back(child(root, name));
      ASSERT_NE(others.back(), nullptr);
    }
  }
  std::vector<std::shared_ptr<Folder>> others;
};

TEST_F(FoldersTest, AClosedFolderIsOpenedAgainOnlyAsTheSameFolder) {
  ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
  writeFile(path("a/w.wrl"), "x");
  std::error_code error;
  const std::shared_ptr<Folder> root = Folder::open(folder, error);
  ASSERT_NE(root, nullptr);
  const std::shared_ptr<Folder> a = child(root, "a");
  ASSERT_NE(a, nullptr);
  crowdOut(root);
  EXPECT_EQ(a->handle(), -1);  // closed
  FileIdentity found;
  EXPECT_EQ(a->identify("w.wrl", &found), std::error_code());  // opened again
  crowdOut(root);
  EXPECT_EQ(a->handle(), -1);
  // Another folder under its name: refused, never worked in.
  ASSERT_EQ(rename(path("a").c_str(), path("moved").c_str()), 0);
  ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
  writeFile(path("a/w.wrl"), "y");
  const Folder::Hold held(*a);
  EXPECT_FALSE(held.held());
  EXPECT_EQ(held.error(), make_error_code(platform::Failure::kSwappedFile));
  EXPECT_EQ(a->identify("w.wrl", &found), make_error_code(platform::Failure::kSwappedFile));
}

TEST_F(FoldersTest, AFolderIsHadBackThroughTheFolderBelowOnlyIfThatIsStillInIt) {
  for (const char* name : {"p", "p/c", "q"}) ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
  std::error_code error;
  const std::shared_ptr<Folder> root = Folder::open(folder, error);
  ASSERT_NE(root, nullptr);
  const std::shared_ptr<Folder> p = child(root, "p");
  ASSERT_NE(p, nullptr);
  const std::shared_ptr<Folder> c = child(p, "c");
  ASSERT_NE(c, nullptr);
  {
    const Folder::Hold heldBelow(*c);
    crowdOut(root);
    ASSERT_EQ(p->handle(), -1);
    const Folder::Hold back(*p, c.get());
    EXPECT_TRUE(back.held());
  }
  const Folder::Hold heldBelow(*c);
  crowdOut(root);
  ASSERT_EQ(p->handle(), -1);
  // The folder below moved elsewhere: its ".." is another folder now.
  ASSERT_EQ(rename(path("p/c").c_str(), path("q/c").c_str()), 0);
  const Folder::Hold back(*p, c.get());
  EXPECT_FALSE(back.held());
  EXPECT_EQ(back.error(), make_error_code(platform::Failure::kSwappedFile));
}

}  // namespace
