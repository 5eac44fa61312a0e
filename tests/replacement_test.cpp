// Whole-program cases for the output stage on every system: a named output
// is replaced, never cut, and other names of the old file keep the old text;
// every failure before the end leaves the files as they were and nothing of
// ours behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

using Names = std::vector<std::string>;

// The draft and final texts differ in the header line and in the field name, keys against key, so
// whole-file comparison with kConverted shows both changes.
const std::string kWorld = "#VRML Draft #2 V2.0 utf8\nDEF I OrientationInterpolator { keys [ 0 1 ] }\n";
const std::string kConverted = "#VRML V2.0 utf8\nDEF I OrientationInterpolator { key [ 0 1 ] }\n";
const std::string kOld = "old text, not VRML\n";

class ReplacementTest : public testing::Test, protected ScratchFolder {
 protected:
  // The temporary folder must exist before the run, and being the test's own it can be listed
  // afterwards for leftovers.
  void SetUp() override {
    std::filesystem::create_directory(std::filesystem::u8path(path("tmp")));
    options.tmpdir = path("tmp");
  }
  ProgramOptions options;
};

TEST_F(ReplacementTest, HardLinksKeepTheOldText) {
  writeFile(path("w.wrl"), kWorld);
  std::filesystem::create_hard_link(std::filesystem::u8path(path("w.wrl")),
                                    std::filesystem::u8path(path("other")));
  // Input and output are one path here. Text written into the existing file would also show up
  // under "other", so the two checks below tell replacement from overwriting.
  const ProgramResult result = runConverter({path("w.wrl"), path("w.wrl")}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(path("w.wrl")), kConverted);
  EXPECT_EQ(readFile(path("other")), kWorld);
}


TEST_F(ReplacementTest, FailuresBeforeTheEndLeaveNoTrace) {
  writeFile(path("w.wrl"), kOld);
#ifndef _WIN32
  // Mode 0640 is set explicitly, so that a file put in place of the old one with some default mode
  // would be noticed below.
  ASSERT_EQ(chmod(path("w.wrl").c_str(), 0640), 0);
#endif
  std::filesystem::create_directory(std::filesystem::u8path(path("folder")));
  writeFile(path("in"), kWorld);
  const struct {
    std::vector<std::string> arguments;
    std::string err;
    bool reason;  // a second line gives the fixed text's reason
  } cases[] = {
      {{path("w.wrl"), path("w.wrl")}, "Illegal Vrml 2.0 Draft 2: line 1\n", false},
      {{path("folder"), path("w.wrl")},
       "Cannot read file " + path("folder") + "\nvrml-finalize: " + shownPath(path("folder")) +
           " is a folder; the forms that take folders are --in-place, -o OUT, --check and"
           " --diff (see 'vrml-finalize --help')\n",
       false},
      {{path("in"), path("folder")}, "Cannot open file " + path("folder") + " for writing\n", true},
      {{path("in"), path("w.wrl/")}, "Cannot open file " + path("w.wrl/") + " for writing\n", true},
  };
  // The cases share one folder that is not reset between them, so each must leave it exactly as it
  // was for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const ProgramResult result = runConverter(c.arguments, options);
    EXPECT_EQ(result.status, 255);
    // The reason is cut off and checked only for being there or not, while the fixed text before
    // it must match exactly.
    const Reasoned message = splitReason(result.err, c.arguments[1]);
    EXPECT_EQ(message.fixed, c.err);
    EXPECT_EQ(message.reason.empty(), !c.reason);
    EXPECT_EQ(readFile(path("w.wrl")), kOld);
#ifndef _WIN32
    EXPECT_EQ(fileMode(path("w.wrl")), S_IFREG | 0640);
#endif
    // A spool left beside the output would appear here as an extra name.
    EXPECT_EQ(listFolder(folder), (Names{"folder", "in", "tmp", "w.wrl"}));
    EXPECT_EQ(listFolder(path("folder")), Names{});
    EXPECT_EQ(listFolder(path("tmp")), Names{});
  }
}

}  // namespace
