#include "files/show/unified_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace std::string_literals;

const std::string kHead = "--- w.wrl\tT\n+++ w.wrl\tT\n";

// The diff as a run writes it.
std::string written(UnifiedDiff* diff) {
  FileDiff file = diff->finish();
  EXPECT_FALSE(file.error) << file.error.message();
  std::string out;
  EXPECT_TRUE(writeFileDiff(&file, [&out](const char* bytes, size_t size) {
    out.append(bytes, size);
    return true;
  }));
  return out;
}

// "a1\na2\n..." : `count` numbered lines with `prefix`.
std::string lines(const std::string& prefix, int first, int count) {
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

const DiffCase kCases[] = {
    {"SameTextGivesNothing", "a\nb\n", "a\nb\n", ""},
    {"EmptyTextsGiveNothing", "", "", ""},
    {"OneLineChanged", "keys\n", "key\n", kHead + "@@ -1 +1 @@\n-keys\n+key\n"},
    {"ContextOfThreeOnEachSide",
     lines("a", 1, 5) + "keys\n" + lines("b", 1, 5),
     lines("a", 1, 5) + "key\n" + lines("b", 1, 5),
     kHead + "@@ -3,7 +3,7 @@\n a3\n a4\n a5\n-keys\n+key\n b1\n b2\n b3\n"},
    {"ChangedLinesRemovedFirstThenAdded", "x\nkeys\nrgb\ny\n", "x\nkey\ncolor\ny\n",
     kHead + "@@ -1,4 +1,4 @@\n x\n-keys\n-rgb\n+key\n+color\n y\n"},
    {"SixUnchangedLinesJoinTwoChanges",
     "keys\n" + lines("s", 1, 6) + "keys\n",
     "key\n" + lines("s", 1, 6) + "key\n",
     kHead + "@@ -1,8 +1,8 @@\n-keys\n+key\n" + lines(" s", 1, 6) + "-keys\n+key\n"},
    {"SevenUnchangedLinesSplitTwoHunks",
     "keys\n" + lines("s", 1, 7) + "keys\n",
     "key\n" + lines("s", 1, 7) + "key\n",
     kHead + "@@ -1,4 +1,4 @@\n-keys\n+key\n s1\n s2\n s3\n"
     "@@ -6,4 +6,4 @@\n s5\n s6\n s7\n-keys\n+key\n"},
    {"LastLineWithoutLineFeedChanged", "a\nkeys", "a\nkey",
     kHead + "@@ -1,2 +1,2 @@\n a\n-keys\n\\ No newline at end of file\n"
     "+key\n\\ No newline at end of file\n"},
    {"LastLineWithoutLineFeedAsContext", "keys\nz", "key\nz",
     kHead + "@@ -1,2 +1,2 @@\n-keys\n+key\n z\n\\ No newline at end of file\n"},
    {"CarriageReturnsAndZeroBytesKept", "keys\r\n\0\n"s, "key\r\n\0\n"s,
     kHead + "@@ -1,2 +1,2 @@\n-keys\r\n+key\r\n \0\n"s},
    // patch sees a line feed as the only line end: a diff of lines that end
    // in a carriage return alone is shown, but not to patch.
    {"LoneCarriageReturnsEndLinesNotForPatch", "a\rkeys\rb\r", "a\rkey\rb\r",
     "# Not for patch: w.wrl: its lines end in a carriage return alone; convert it with "
     "vrml-finalize --in-place\n# --- w.wrl\tT\n# +++ w.wrl\tT\n# @@ -1,3 +1,3 @@\n"
     "#  a\r\n# -keys\r\n# +key\r\n#  b\r\n# \\ No newline at end of file\n"},
    {"CarriageReturnAtTheEndIsNoLoneOne", "a\nkeys\r", "a\nkey\r",
     kHead + "@@ -1,2 +1,2 @@\n a\n-keys\r\n\\ No newline at end of file\n"
     "+key\r\n\\ No newline at end of file\n"},
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class UnifiedDiffTest : public testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiffTest, WholeTexts) {
  const DiffCase& c = GetParam();
  UnifiedDiff diff("w.wrl", "T", false);
  diff.addOld(c.oldText.data(), c.oldText.size());
  diff.addNew(c.newText.data(), c.newText.size());
  EXPECT_EQ(written(&diff), c.diff);
}

// The new side lags behind the old one, as the converter's output does, and
// pieces end anywhere in a line.
TEST_P(UnifiedDiffTest, ByteByByteInStep) {
  const DiffCase& c = GetParam();
  UnifiedDiff diff("w.wrl", "T", false);
  for (size_t i = 0; i < c.oldText.size() || i < c.newText.size() + 3; ++i) {
    if (i < c.oldText.size()) diff.addOld(&c.oldText[i], 1);
    if (i >= 3 && i - 3 < c.newText.size()) diff.addNew(&c.newText[i - 3], 1);
  }
  EXPECT_EQ(written(&diff), c.diff);
}

INSTANTIATE_TEST_SUITE_P(Diff, UnifiedDiffTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What diff -u writes for a line longer than the bound: its first bytes,
// and a note; changes past the bound still count.
TEST(UnifiedDiffLongLines, CutWithANoteAndNotForPatch) {
  const std::string longA(UnifiedDiff::kLineBound + 1000, 'a');
  UnifiedDiff diff("w.wrl", "T", false);
  const std::string oldText = "keys\n" + longA + "\n" + longA + " keys\n";
  const std::string newText = "key\n" + longA + "\n" + longA + " key\n";
  diff.addOld(oldText.data(), oldText.size());
  diff.addNew(newText.data(), newText.size());
  const std::string cut = longA.substr(0, UnifiedDiff::kLineBound);
  EXPECT_EQ(written(&diff),
            "# Not for patch: w.wrl: lines longer than 65536 bytes are shown cut; convert it with "
            "vrml-finalize --in-place\n# --- w.wrl\tT\n# +++ w.wrl\tT\n# @@ -1,3 +1,3 @@\n"
            "# -keys\n# +key\n#  " + cut + "\n# \\ Line cut: 1001 more bytes of it not shown\n"
            "# -" + cut + "\n# \\ Line cut: 1006 more bytes of it not shown\n"
            "# +" + cut + "\n# \\ Line cut: 1005 more bytes of it not shown\n");
}

// Lines of the same length that differ only past the bound are told apart.
TEST(UnifiedDiffLongLines, ChangePastTheBoundIsFound) {
  const std::string longA(UnifiedDiff::kLineBound + 10, 'a');
  UnifiedDiff diff("w.wrl", "T", false);
  diff.addOld((longA + "bc\n").data(), longA.size() + 3);
  diff.addNew((longA + "cb\n").data(), longA.size() + 3);
  EXPECT_NE(written(&diff), "");
}

TEST(UnifiedDiffCompressed, ShownNotForPatch) {
  UnifiedDiff diff("sub/\"w\".wrz", "T", true);
  diff.addOld("keys\n", 5);
  diff.addNew("key\n", 4);
  EXPECT_EQ(written(&diff),
            "# Not for patch: \"sub/\\\"w\\\".wrz\": it is compressed; convert it with "
            "vrml-finalize --in-place\n# --- \"sub/\\\"w\\\".wrz\"\tT\n"
            "# +++ \"sub/\\\"w\\\".wrz\"\tT\n# @@ -1 +1 @@\n# -keys\n# +key\n");
}

// A diff longer than the bound ends at the hunk under way, whose head
// counts the lines it shows, with a line that says from where nothing more
// is shown, and is not for patch.
TEST(UnifiedDiffLongDiff, CutAtTheBound) {
  UnifiedDiff diff("w.wrl", "T", false);
  const std::string wide(1000, 'w');
  auto add = [&diff](const std::string& oldLine, const std::string& newLine) {
    diff.addOld(oldLine.data(), oldLine.size());
    diff.addNew(newLine.data(), newLine.size());
  };
  add("keys\n", "key\n");
  for (int i = 0; i < 10; ++i) add(wide + "\n", wide + "\n");
  const uint64_t changes = UnifiedDiff::kDiffBound / 2000 + 100;
  for (uint64_t i = 0; i < changes; ++i) add(wide + " keys\n", wide + " key\n");
  const std::string out = written(&diff);

  const std::string note = "# Not for patch: w.wrl: its diff is longer than 16 MiB: the changes from line ";
  ASSERT_EQ(out.rfind(note, 0), 0u) << out.substr(0, 200);
  const uint64_t cutAt = std::strtoull(out.c_str() + note.size(), nullptr, 10);
  EXPECT_LT(cutAt, 12 + changes);
  EXPECT_EQ(out.substr(note.size()).rfind(std::to_string(cutAt) +
                                              " on are not shown; convert it with "
                                              "vrml-finalize --in-place\n",
                                          0),
            0u);
  // Lines 12 to cutAt - 1 changed, after three lines of context.
  const std::string lines = std::to_string(3 + cutAt - 12);
  const std::string secondHunk = "# @@ -9," + lines + " +9," + lines + " @@\n";
  const size_t second = out.find(secondHunk);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(out.find("\n# @@ -1,4 +1,4 @@\n# -keys\n# +key\n"), std::string::npos);
  size_t shown = 0;
  for (size_t at = second + secondHunk.size(); at < out.size(); at = out.find('\n', at) + 1) {
    ASSERT_EQ(out.compare(at, 2, "# "), 0);
    if (out[at + 2] == '-') ++shown;
  }
  EXPECT_EQ(shown, cutAt - 12);
  const std::string end =
      "# \\ Diff cut: the changes from line " + std::to_string(cutAt) + " on are not shown\n";
  ASSERT_GT(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  // Each line shown with "# " in front: the bound, and a few lines more.
  EXPECT_GE(out.size(), UnifiedDiff::kDiffBound);
  EXPECT_LT(out.size(), UnifiedDiff::kDiffBound + UnifiedDiff::kDiffBound / 16 + 8 * 1024);
}

// A change of many lines is shown in parts, each its old lines and then its
// new ones, so that none waits in memory; the hunk's head counts them all.
TEST(UnifiedDiffLongChange, PartsOfOldThenNewLines) {
  UnifiedDiff diff("w.wrl", "T", false);
  const int count = 20000;
  for (int i = 0; i < count; ++i) {
    diff.addOld("keys\n", 5);
    diff.addNew("key\n", 4);
  }
  const std::string out = written(&diff);
  EXPECT_EQ(out.substr(0, kHead.size() + 24), kHead + "@@ -1,20000 +1,20000 @@\n");
  EXPECT_EQ(out.size(), kHead.size() + 24 + count * (6 + 5));
  // Never a new line before the old line it replaces.
  size_t removed = 0, added = 0;
  for (size_t at = kHead.size() + 24; at < out.size(); at = out.find('\n', at) + 1) {
    (out[at] == '-' ? removed : added) += 1;
    EXPECT_LE(added, removed);
  }
  EXPECT_EQ(removed, static_cast<size_t>(count));
  // In parts: new lines come out before the last old one.
  EXPECT_LT(out.find("\n+key\n"), out.rfind("\n-keys\n"));
}

}  // namespace
