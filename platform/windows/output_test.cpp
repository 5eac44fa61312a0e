// The Windows output stage: how it reaches each kind of output path, a
// replacement that another program's open handle holds up, the attributes
// it takes over, and no spool left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testing/scratch_folder.h"

namespace {

using platform::Output;
using platform::OutputMode;
using platform::OutputStatus;
using Names = std::vector<std::string>;

// Reads the path as UTF-8, as the Output does, and gives UTF-16 for the W calls of Windows.
std::wstring wide(const std::string& path) { return std::filesystem::u8path(path).wstring(); }

// Binary mode keeps \r\n and \x1a as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string contents(const std::string& path) {
  std::ifstream stream(std::filesystem::u8path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test opens it again.
void put(const std::string& path, const std::string& bytes) {
  std::ofstream(std::filesystem::u8path(path), std::ios::binary) << bytes;
}

// Sorted because a folder is listed in no set order. Tests compare the whole list, so a spool left
// behind shows up as an extra name.
Names names(const std::string& folder) {
  Names found;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder))) {
    found.push_back(entry.path().filename().u8string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Opens `output`, writes `text` to its spool and delivers it.
OutputStatus deliverText(Output* output, const std::string& path, const std::string& text) {
  // A set error code means that open failed. That and a failed write both give kWriteError, so a
  // test that expects kWriteError must look at error() too.
  if (output->open(path.c_str()) || !Output::write(output, text.data(), text.size())) {
    return OutputStatus::kWriteError;
  }
  return output->deliver();
}

struct PlanCase {
  const char* name;
  const char* output;  // under the scratch folder, "NUL" as it is; null for standard output
  OutputMode mode;
};

// The kinds every system has are in platform/output_test.cpp.
const PlanCase kPlanCases[] = {
    {"Device", "NUL", OutputMode::kCopy},
};

// GoogleTest finds this by its name and prints the case's name in place of its raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class WindowsPlanTest : public testing::TestWithParam<PlanCase>, protected ScratchFolder {};

TEST_P(WindowsPlanTest, ChoosesHowToReachTheOutput) {
  const PlanCase& c = GetParam();
  std::filesystem::create_directory(std::filesystem::u8path(path("sub")));
  put(path("w.wrl"), "old");
  // NUL must not go through path(), which would make it a name in the scratch folder.
  const std::string output =
      c.output == nullptr || std::string(c.output) == "NUL" ? "NUL" : path(c.output);
  Output plan;
  ASSERT_EQ(plan.open(c.output == nullptr ? nullptr : output.c_str()), std::error_code());
  EXPECT_EQ(plan.mode(), c.mode);
  if (c.mode == OutputMode::kReplace) {
    // Compares the folders themselves, so two spellings of one folder still match.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(plan.target()).parent_path(),
                                            std::filesystem::u8path(folder)));
    EXPECT_EQ(std::filesystem::u8path(plan.target()).filename().u8string(), c.output);
  }
  plan.discard();
  EXPECT_EQ(names(folder), (Names{"sub", "w.wrl"}));
}

INSTANTIATE_TEST_SUITE_P(Output, WindowsPlanTest, testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

class WindowsOutputTest : public testing::Test, protected ScratchFolder {
 protected:
  // The old text is large enough that a reader is still at it while the
  // replacement is tried.
  void SetUp() override { put(path("w.wrl"), oldText); }
  // Opens the world for reading the way most programs do: without letting
  // it be deleted or renamed over meanwhile.
  HANDLE openAsReader() {
    // Sharing for reading only makes the rename over this file fail with one of the two errors
    // that replace() tries again after.
    return CreateFileW(wide(path("w.wrl")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
  const std::string oldText = std::string(1 << 20, 'o') + "\r\nold\x1a\r\n";
  const std::string newText = "new\r\n\x1a\n" + std::string(1 << 20, 'n');
};

TEST_F(WindowsOutputTest, ReplacementWaitsForAReaderToLetGo) {
  std::atomic<bool> opened{false};
  std::string seen;
  std::thread reader([&] {
    const HANDLE file = openAsReader();
    // Set only after the open, so that the first try at replacing already meets the held handle.
    opened = true;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) seen.append(block, got);
    // Outlasts the early tries: the waits before the ninth add up to 1+2+5+10+20+50+100+200 = 388
    // ms, and the last try comes after 1688 ms, long after the reader lets go.
    Sleep(300);
    CloseHandle(file);
  });
  while (!opened) Sleep(1);
  Output output;
  EXPECT_EQ(deliverText(&output, path("w.wrl"), newText), OutputStatus::kDone);
  // The thread fills `seen` without a lock, so it is read only after the join. The check above is
  // an EXPECT because leaving the test with the thread unjoined would end the process.
  reader.join();
  EXPECT_TRUE(seen == oldText) << "the reader saw " << seen.size() << " bytes";
  EXPECT_TRUE(contents(path("w.wrl")) == newText);
  EXPECT_EQ(names(folder), Names{"w.wrl"});
}

TEST_F(WindowsOutputTest, ReaderThatHoldsOnKeepsTheOldText) {
  // Held until deliver() has returned, so every try fails and the test takes about 2.2 s.
  const HANDLE reader = openAsReader();
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Output output;
  EXPECT_EQ(deliverText(&output, path("w.wrl"), newText), OutputStatus::kWriteError);
  EXPECT_TRUE(output.error() == std::error_code(ERROR_ACCESS_DENIED, std::system_category()) ||
              output.error() == std::error_code(ERROR_SHARING_VIOLATION, std::system_category()))
      << platform::errorText(output.error());
  CloseHandle(reader);
  EXPECT_TRUE(contents(path("w.wrl")) == oldText);
  // `output` still exists here, so the spool must be gone once deliver() fails, not only when the
  // Output is destroyed.
  EXPECT_EQ(names(folder), Names{"w.wrl"});
}

TEST_F(WindowsOutputTest, HiddenAndSystemAttributesAreKept) {
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesW(wide(path("w.wrl")).c_str(), kept));
  Output output;
  EXPECT_EQ(deliverText(&output, path("w.wrl"), newText), OutputStatus::kDone);
  // Masked because the file may carry other attributes, such as the archive one.
  EXPECT_EQ(GetFileAttributesW(wide(path("w.wrl")).c_str()) & kept, kept);
  EXPECT_TRUE(contents(path("w.wrl")) == newText);
  SetFileAttributesW(wide(path("w.wrl")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsOutputTest, OutputsNeverDeliveredLeaveNothing) {
  {
    // Two of these share a target, and each has its own spool. `dropped` is discarded by hand, the
    // other two only by their destructors at the end of this block, which is why the checks come
    // after it.
    Output existing, fresh, dropped;
    for (auto [output, name] : {std::make_pair(&existing, "w.wrl"), {&fresh, "new.wrl"},
                                {&dropped, "w.wrl"}}) {
      ASSERT_EQ(output->open(path(name).c_str()), std::error_code());
      ASSERT_TRUE(Output::write(output, newText.data(), newText.size()));
    }
    dropped.discard();
  }
  EXPECT_TRUE(contents(path("w.wrl")) == oldText);
  EXPECT_EQ(names(folder), Names{"w.wrl"});
}

}  // namespace
