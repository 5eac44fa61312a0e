// The output stage through its one interface, the same table on every
// system: how each kind of output every system has is reached, what a
// delivery makes of it, and that no spool is left behind.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::Output;
using platform::OutputMode;
using platform::OutputStatus;
using Names = std::vector<std::string>;

std::string contents(const std::string& path) {
  std::ifstream stream(fs::u8path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

Names names(const std::string& folder) {
  Names found;
  for (const auto& entry : fs::directory_iterator(fs::u8path(folder))) {
    found.push_back(entry.path().filename().u8string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

struct SharedCase {
  const char* name;
  const char* output;      // under the scratch folder; null for standard output
  OutputMode mode;
  OutputStatus delivered;  // not tried for standard output
  Names after;             // the scratch folder after the delivery
};

const SharedCase kCases[] = {
    {"StandardOutput", nullptr, OutputMode::kStandardOutput, OutputStatus::kDone, {"sub", "w.wrl"}},
    {"ExistingFile", "w.wrl", OutputMode::kReplace, OutputStatus::kDone, {"sub", "w.wrl"}},
    {"NewFile", "new.wrl", OutputMode::kReplace, OutputStatus::kDone, {"new.wrl", "sub", "w.wrl"}},
    {"Folder", "sub", OutputMode::kCopy, OutputStatus::kOpenError, {"sub", "w.wrl"}},
    {"MissingFolder", "missing/x.wrl", OutputMode::kCopy, OutputStatus::kOpenError,
     {"sub", "w.wrl"}},
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

class OutputTableTest : public testing::TestWithParam<SharedCase>, protected ScratchFolder {};

TEST_P(OutputTableTest, ReachesDeliversAndLeavesNoSpool) {
  const SharedCase& c = GetParam();
  fs::create_directory(fs::u8path(folder + "/sub"));
  std::ofstream(fs::u8path(folder + "/w.wrl"), std::ios::binary) << "old";
  const std::string output = c.output == nullptr ? "" : folder + "/" + c.output;
  Output out;
  ASSERT_EQ(out.open(c.output == nullptr ? nullptr : output.c_str()), std::error_code());
  EXPECT_EQ(out.mode(), c.mode);
  if (c.mode == OutputMode::kReplace) {
    const fs::path target = fs::u8path(out.target());
    EXPECT_EQ(target.filename().u8string(), c.output);
    EXPECT_TRUE(fs::equivalent(target.parent_path(), fs::u8path(folder)));
  }
  const std::string text = "new text\n";
  ASSERT_TRUE(Output::write(&out, text.data(), text.size()));
  if (c.output == nullptr) {
    out.discard();  // the test's own standard output is no place for it
  } else {
    EXPECT_EQ(out.deliver(), c.delivered);
    if (c.delivered == OutputStatus::kDone) {
      EXPECT_EQ(contents(output), text);
    }
  }
  EXPECT_EQ(contents(folder + "/w.wrl"), c.output != nullptr && std::string(c.output) == "w.wrl"
                                             ? text
                                             : "old");
  EXPECT_EQ(names(folder), c.after);
}

INSTANTIATE_TEST_SUITE_P(Output, OutputTableTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
