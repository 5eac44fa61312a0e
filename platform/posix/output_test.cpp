// How the output stage chooses to reach the kinds of output path that only
// POSIX systems have (links, devices, FIFOs); the kinds every system has are
// in platform/output_test.cpp.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/scratch_folder.h"

namespace {

using platform::OutputMode;

struct PlanCase {
  const char* name;
  const char* output;  // under the scratch folder; null for standard output
  OutputMode mode;
  const char* target;  // kReplace: the file that will be replaced
};

const PlanCase kCases[] = {
    {"LinkToFile", "link", OutputMode::kReplace, "sub/../w.wrl"},
    {"DanglingLink", "dangling", OutputMode::kReplace, "sub/x.wrl"},
    {"Device", "null", OutputMode::kCopy, nullptr},
    {"Fifo", "fifo", OutputMode::kCopy, nullptr},
    {"TrailingSlash", "w.wrl/", OutputMode::kCopy, nullptr},
    {"LinkLoop", "loop", OutputMode::kCopy, nullptr},
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class OutputPlanTest : public testing::TestWithParam<PlanCase>, protected ScratchFolder {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
    const int fd = creat((folder + "/w.wrl").c_str(), 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(symlink("sub/../w.wrl", (folder + "/link").c_str()), 0);
    ASSERT_EQ(symlink("x.wrl", (folder + "/sub/y").c_str()), 0);
    ASSERT_EQ(symlink("sub/y", (folder + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", (folder + "/loop").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0644), 0);
    if (!makeDevice(folder + "/null", 3) && GetParam().mode == OutputMode::kCopy &&
        std::string(GetParam().name) == "Device") {
      GTEST_SKIP() << kNoDevices;
    }
  }
};

TEST_P(OutputPlanTest, ChoosesHowToReachTheOutput) {
  const PlanCase& c = GetParam();
  const std::string output = c.output == nullptr ? "" : folder + "/" + c.output;
  platform::Output plan;
  ASSERT_EQ(plan.open(c.output == nullptr ? nullptr : output.c_str()), std::error_code());
  EXPECT_EQ(plan.mode(), c.mode);
  if (c.target != nullptr) {
    EXPECT_EQ(plan.target(), folder + "/" + c.target);
  }
}

INSTANTIATE_TEST_SUITE_P(Output, OutputPlanTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
