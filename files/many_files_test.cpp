/*
 * Checks summaryLine and exitStatus on counts made by hand, so no walk, pool or file is involved.
 * Each row of kEndCases pairs the inputs with both expected results, and small builders fill in
 * its counts. One parameterized test runs once per row, so a new row is a new test without further
 * code.
 */
#include "files/many_files.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The counts a run ends with, the line that sums them up and the exit status.
struct EndCase {
  // Becomes the end of the test's name, so it must be unique and hold only characters GoogleTest
  // accepts there.
  const char* name;
  Task task;
  RunCounts counts;
  // Only exitStatus takes these two; the summary depends on task and counts alone.
  bool stopped, outputWritten;
  std::string summary;
  int status;
};

// All five have one type, so swapped arguments still compile; the fields not set here stay 0.
RunCounts counts(uint64_t converted, uint64_t final, uint64_t notDraft, uint64_t skipped,
                 uint64_t failed) {
  RunCounts result;
  result.converted = converted;
  result.final = final;
  result.notDraft = notDraft;
  result.skipped = skipped;
  result.failed = failed;
  return result;
}

// Works on its own copy, so it can wrap a counts() call within a row.
RunCounts withLeftovers(RunCounts result, uint64_t removed) {
  result.leftoversRemoved = removed;
  return result;
}

// Passes 0 for final and notDraft, which the copy's summary doesn't print.
RunCounts copyCounts(uint64_t converted, uint64_t copied, uint64_t already, uint64_t skipped,
                     uint64_t special, uint64_t failed) {
  RunCounts result = counts(converted, 0, 0, skipped, failed);
  result.copied = copied;
  result.alreadyCopied = already;
  result.specialFiles = special;
  return result;
}

// A stop or lost output outranks what was found: DiffStopped has 1 converted, which alone would
// give 1, yet expects 2.
const EndCase kEndCases[] = {
    {"InPlaceClean", Task::kInPlace, counts(3, 1, 1, 2, 0), false, true,
     "3 converted, 1 already final, 1 not a draft world, 2 skipped, 0 failed\n", kManyFilesClean},
    {"InPlaceNothing", Task::kInPlace, counts(0, 0, 0, 0, 0), false, true,
     "0 converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n", kManyFilesClean},
    {"InPlaceOneSpool", Task::kInPlace, withLeftovers(counts(1, 0, 2, 0, 0), 1), false, true,
     "1 converted, 0 already final, 2 not draft worlds, 0 skipped, 0 failed,"
     " 1 spool of killed runs removed\n",
     kManyFilesClean},
    {"InPlaceSpoolsAndAFailure", Task::kInPlace, withLeftovers(counts(0, 0, 0, 0, 1), 2), false,
     true,
     "0 converted, 0 already final, 0 not draft worlds, 0 skipped, 1 failed,"
     " 2 spools of killed runs removed\n",
     kManyFilesError},
    {"InPlaceStopped", Task::kInPlace, counts(4, 0, 0, 0, 0), true, true,
     "4 converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n", kManyFilesError},
    // Special files count among those skipped.
    {"Copy", Task::kCopy, copyCounts(1, 2, 3, 1, 2, 0), false, true,
     "1 converted, 2 copied, 3 already in the copy, 3 skipped, 0 failed\n", kManyFilesClean},
    {"CopyFailed", Task::kCopy, copyCounts(0, 0, 0, 0, 0, 5), false, true,
     "0 converted, 0 copied, 0 already in the copy, 0 skipped, 5 failed\n", kManyFilesError},
    // --check and --diff: no summary; found means status 1, unless worse.
    {"CheckFound", Task::kCheck, counts(2, 0, 0, 0, 0), false, true, "", kManyFilesFound},
    {"CheckNothing", Task::kCheck, counts(0, 3, 1, 0, 0), false, true, "", kManyFilesClean},
    {"CheckFoundAndFailed", Task::kCheck, counts(2, 0, 0, 0, 1), false, true, "", kManyFilesError},
    {"DiffFound", Task::kDiff, counts(1, 0, 0, 0, 0), false, true, "", kManyFilesFound},
    {"DiffStopped", Task::kDiff, counts(1, 0, 0, 0, 0), true, true, "", kManyFilesError},
    {"DiffOutputLost", Task::kDiff, counts(1, 0, 0, 0, 0), false, false, "", kManyFilesError},
    {"CheckOutputLost", Task::kCheck, counts(0, 0, 0, 0, 0), false, false, "", kManyFilesError},
};

class RunEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(RunEndTest, SumsUpAndGivesTheStatus) {
  const EndCase& c = GetParam();
  EXPECT_EQ(summaryLine(c.task, c.counts), c.summary);
  EXPECT_EQ(exitStatus(c.task, c.counts, c.stopped, c.outputWritten), c.status);
}

// GoogleTest finds this through EndCase's namespace, so it must stay there; without it a failing
// row is printed as raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// The lambda ends names in, say, /CopyFailed, where the default would be the row's index.
INSTANTIATE_TEST_SUITE_P(Ends, RunEndTest, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
