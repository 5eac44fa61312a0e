// Failures as the program tells them: the system's, from real calls that
// fail, in the system's words; and this program's own, each in its words
// and never taken for a system error that has the same number.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "testing/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace {

using platform::Failure;

// What the system itself says of "no such file", asked in its own way.
std::string systemsNoSuchFileText() {
#ifdef _WIN32
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, ERROR_FILE_NOT_FOUND, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.')) {
    --length;
  }
  return std::string(text, length);
#else
  return std::strerror(ENOENT);
#endif
}

class ErrorsTest : public testing::Test, protected ScratchFolder {};

// Every way of looking at a missing name fails with the same error, which
// says "no such file" as the system says it.
TEST_F(ErrorsTest, AMissingFileIsTheSystemsNoSuchFileInEveryCall) {
  const std::string missing = path("missing.wrl");
  std::vector<std::error_code> errors;

  platform::Input input;
  errors.push_back(input.open(missing.c_str()));

  platform::FileIdentity identity;
  errors.push_back(platform::identify(missing, true, &identity));

  std::error_code error;
  error.clear();
  EXPECT_EQ(platform::Folder::open(missing, error), nullptr);
  errors.push_back(error);

  error.clear();
  std::error_code listed;
  const std::shared_ptr<platform::Folder> folder = platform::Folder::open(this->folder, listed);
  ASSERT_NE(folder, nullptr) << platform::errorText(listed);
  errors.push_back(folder->identify("missing.wrl", &identity));

  for (const std::error_code& each : errors) {
    EXPECT_TRUE(platform::isNoSuchFile(each)) << each.category().name() << " " << each.value();
    EXPECT_EQ(each, errors.front());
    EXPECT_EQ(platform::errorText(each), systemsNoSuchFileText());
  }
}

struct OwnCase {
  Failure failure;
  const char* text;
};

// The words users and scripts have always read.
const OwnCase kOwnCases[] = {
    {Failure::kNotRegularFile, "not a regular file"},
    {Failure::kSwappedFile, "replaced by another file or a link during the run; left as it is"},
    {Failure::kChangedFile, "changed while it was converted; left for the next run"},
    {Failure::kFolderNotWritable, "cannot be replaced: its folder is not writable"},
    {Failure::kFolderAppendOnly, "cannot be replaced: its folder is append-only"},
    {Failure::kOtherInCopy,
     "the output folder already holds something else under this name; left as it is"},
    {Failure::kCopyFolderAppendOnly, "cannot be copied: its folder in the copy is append-only"},
    {Failure::kNameNotOpenable,
     "a name Windows cannot open (it ends in a dot or a space, or holds a backslash); left as it is"},
};

TEST(OwnFailuresTest, SayTheirOwnWordsAndAreNoSystemError) {
  for (const OwnCase& c : kOwnCases) {
    const std::error_code own = c.failure;
    const std::error_code system(own.value(), std::system_category());
    EXPECT_EQ(platform::errorText(own), c.text);
    EXPECT_NE(own, system);
    EXPECT_NE(platform::errorText(system), c.text);
    EXPECT_FALSE(platform::isNoSuchFile(own)) << c.text;
    EXPECT_TRUE(own) << c.text;  // a failure, never "no error"
  }
}

}  // namespace
