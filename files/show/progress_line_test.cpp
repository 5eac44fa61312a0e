#include "files/show/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using std::chrono::milliseconds;

struct LeftCase {
  long long elapsedMs;
  uint64_t done, total;
  std::string note;
};

const LeftCase kLeftCases[] = {
    {500, 10, 100, ""},          // too early to tell
    {5000, 0, 100, ""},          // nothing done yet
    {5000, 100, 100, ""},        // nothing left
    {2000, 1, 2, "about 2 s left,"},
    {1000, 3, 4, "about 1 s left,"},  // 333 ms, rounded up: never "0 s"
    {10000, 50, 100, "about 10 s left,"},
    {10000, 10, 100, "about 2 min left,"},  // 90 s, in whole minutes up
    {10000, 1, 100, "about 17 min left,"},  // 990 s
    {60000, 1, 100, "about 1 h 39 min left,"},
    // Bytes: far more of them done than milliseconds gone.
    {2000, 20000000, 40000000, "about 2 s left,"},
    {1000, 100000000, 257000000, "about 2 s left,"},
    {30000, 1000000000, 257000000000, "about 2 h 8 min left,"},
    {1000, 1, UINT64_MAX, "about 277777 h 47 min left,"},  // bounded, never wrapped
};

TEST(ProgressLine, TimeLeft) {
  for (const LeftCase& c : kLeftCases) {
    SCOPED_TRACE(std::to_string(c.elapsedMs) + " ms, " + std::to_string(c.done) + " of " +
                 std::to_string(c.total));
    EXPECT_EQ(timeLeftNote(milliseconds(c.elapsedMs), c.done, c.total), c.note);
  }
}

// One large world read at a steady pace: the estimate from its bytes falls
// second by second; counting files, it had nothing done to go by.
TEST(ProgressLine, ALargeFileUnderWayDoesNotMakeTheTimeLeftClimb) {
  constexpr uint64_t kTotal = 257000000, kPerSecond = 10000000;
  uint64_t last = UINT64_MAX;
  for (int second = 1; second < 25; ++second) {
    const std::string note =
        timeLeftNote(milliseconds(second * 1000), kPerSecond * static_cast<uint64_t>(second), kTotal);
    SCOPED_TRACE(std::to_string(second) + " s: " + note);
    ASSERT_EQ(note.rfind("about ", 0), 0u);
    const uint64_t left = std::stoull(note.substr(6));
    EXPECT_LE(left, last);
    EXPECT_EQ(left, (kTotal / kPerSecond) - static_cast<uint64_t>(second) + 1);
    last = left;
  }
}

TEST(ProgressLine, Megabytes) {
  EXPECT_EQ(megabytesNote(0), "0.0 MB");
  EXPECT_EQ(megabytesNote(49999), "0.0 MB");
  EXPECT_EQ(megabytesNote(50000), "0.1 MB");
  EXPECT_EQ(megabytesNote(45234567), "45.2 MB");
  EXPECT_EQ(megabytesNote(1999960000), "2000.0 MB");
}

}  // namespace
