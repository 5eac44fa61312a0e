/*
 * Checks the diff of fixed pairs of texts against the exact expected bytes. Every case runs twice,
 * once with each text given whole and once byte by byte with the new side behind, so the result
 * must not depend on how the input is cut or which side is ahead.
 */
#include "files/unified_diff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// "a1\na2\n..." : `count` numbered lines with `prefix`.
std::string lines(const std::string& prefix, int first, int count) {
  // The numbers start at `first`, so lines("b", 1, 2) gives "b1\nb2\n".
  std::string text;
  for (int i = first; i < first + count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

struct DiffCase {
  const char* name;
  std::string oldText;
  std::string newText;
  std::string diff;
};

// Six unchanged lines between two changes are the three after one and the three before the next,
// so the hunks join; a seventh, s4, belongs to neither and splits them. The case with a zero byte
// needs the s suffix, as a plain literal would end at that byte.
const DiffCase kCases[] = {
    {"SameTextGivesNothing", "a\nb\n", "a\nb\n", ""},
    {"EmptyTextsGiveNothing", "", "", ""},
    {"OneLineChanged", "keys\n", "key\n", "--- w.wrl\n+++ w.wrl\n@@ -1 +1 @@\n-keys\n+key\n"},
    {"ContextOfThreeOnEachSide",
     lines("a", 1, 5) + "keys\n" + lines("b", 1, 5),
     lines("a", 1, 5) + "key\n" + lines("b", 1, 5),
     "--- w.wrl\n+++ w.wrl\n@@ -3,7 +3,7 @@\n a3\n a4\n a5\n-keys\n+key\n b1\n b2\n b3\n"},
    {"ChangedLinesRemovedFirstThenAdded", "x\nkeys\nrgb\ny\n", "x\nkey\ncolor\ny\n",
     "--- w.wrl\n+++ w.wrl\n@@ -1,4 +1,4 @@\n x\n-keys\n-rgb\n+key\n+color\n y\n"},
    {"SixUnchangedLinesJoinTwoChanges",
     "keys\n" + lines("s", 1, 6) + "keys\n",
     "key\n" + lines("s", 1, 6) + "key\n",
     "--- w.wrl\n+++ w.wrl\n@@ -1,8 +1,8 @@\n-keys\n+key\n" + lines(" s", 1, 6) + "-keys\n+key\n"},
    {"SevenUnchangedLinesSplitTwoHunks",
     "keys\n" + lines("s", 1, 7) + "keys\n",
     "key\n" + lines("s", 1, 7) + "key\n",
     "--- w.wrl\n+++ w.wrl\n@@ -1,4 +1,4 @@\n-keys\n+key\n s1\n s2\n s3\n"
     "@@ -6,4 +6,4 @@\n s5\n s6\n s7\n-keys\n+key\n"},
    {"LastLineWithoutLineFeedChanged", "a\nkeys", "a\nkey",
     "--- w.wrl\n+++ w.wrl\n@@ -1,2 +1,2 @@\n a\n-keys\n\\ No newline at end of file\n"
     "+key\n\\ No newline at end of file\n"},
    {"LastLineWithoutLineFeedAsContext", "keys\nz", "key\nz",
     "--- w.wrl\n+++ w.wrl\n@@ -1,2 +1,2 @@\n-keys\n+key\n z\n\\ No newline at end of file\n"},
    {"CarriageReturnsAndZeroBytesKept", "keys\r\n\0\n"s, "key\r\n\0\n"s,
     "--- w.wrl\n+++ w.wrl\n@@ -1,2 +1,2 @@\n-keys\r\n+key\r\n \0\n"s},
};

// googletest finds this through the parameter's type, so it must stay in the namespace of
// DiffCase; a failure then shows the case's name.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class UnifiedDiffTest : public testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiffTest, WholeTexts) {
  const DiffCase& c = GetParam();
  UnifiedDiff diff("w.wrl");
  diff.addOld(c.oldText.data(), c.oldText.size());
  diff.addNew(c.newText.data(), c.newText.size());
  EXPECT_EQ(diff.finish(), c.diff);
}

// The new side lags behind the old one, as the converter's output does, and
// pieces end anywhere in a line.
TEST_P(UnifiedDiffTest, ByteByByteInStep) {
  const DiffCase& c = GetParam();
  UnifiedDiff diff("w.wrl");
  // The extra three rounds let the late side catch up: for "keys\n" and "key\n" the old bytes go
  // in at rounds 0 to 4 and the new ones at 3 to 6.
  for (size_t i = 0; i < c.oldText.size() || i < c.newText.size() + 3; ++i) {
    if (i < c.oldText.size()) diff.addOld(&c.oldText[i], 1);
    if (i >= 3 && i - 3 < c.newText.size()) diff.addNew(&c.newText[i - 3], 1);
  }
  EXPECT_EQ(diff.finish(), c.diff);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Diff, UnifiedDiffTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
