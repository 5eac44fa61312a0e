#include "files/show/text_spool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// Everything `spool` hands on.
std::string drained(TextSpool* spool, std::string_view prefix = {}) {
  std::string out;
  EXPECT_TRUE(spool->copyTo(
      [&out](const char* bytes, size_t size) {
        out.append(bytes, size);
        return true;
      },
      prefix));
  return out;
}

// The same bytes back whether they stayed in memory or passed the bound,
// in appends of any size, with a prefix on each line across reads.
TEST(TextSpool, SameBytesBackBelowAndPastTheBound) {
  for (const size_t lineLength : {size_t{7}, size_t{1000}, TextSpool::kMemoryBound * 3}) {
    for (const size_t total : {size_t{50}, TextSpool::kMemoryBound * 5 + 3}) {
      std::string text;
      while (text.size() < total) text += std::string(lineLength - 1, 'x') + "\n";
      text += "end";
      TextSpool spool;
      for (size_t at = 0; at < text.size(); at += lineLength / 2 + 1) {
        spool.append(std::string_view(text).substr(at, lineLength / 2 + 1));
      }
      EXPECT_EQ(spool.size(), text.size());
      std::string prefixed = "# ";
      for (const char c : text) prefixed += c == '\n' ? "\n# " : std::string(1, c);
      EXPECT_EQ(drained(&spool, "# "), prefixed);
      EXPECT_TRUE(spool.empty());
      EXPECT_EQ(drained(&spool), "");
    }
  }
}

TEST(TextSpool, RefusedWriteStopsTheCopy) {
  TextSpool spool;
  spool.append(std::string(TextSpool::kMemoryBound * 2, 'x'));
  int calls = 0;
  EXPECT_FALSE(spool.copyTo([&calls](const char*, size_t) { return ++calls, false; }));
  EXPECT_EQ(calls, 1);
}

#ifndef _WIN32
// Past the bound without a temporary folder: the failure is told, not lost.
TEST(TextSpool, NoScratchFileIsAFailure) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", "/nonexistent-folder-for-a-test", 1);
  TextSpool spool;
  spool.append(std::string(TextSpool::kMemoryBound, 'x'));
  EXPECT_FALSE(spool.failed());
  spool.append("more");
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(spool.failed());
  EXPECT_EQ(spool.error(), std::errc::no_such_file_or_directory) << spool.error().message();
  EXPECT_FALSE(spool.copyTo([](const char*, size_t) { return true; }));
}
#endif

}  // namespace
