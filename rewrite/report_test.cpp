#include "rewrite/report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReportReplacements, OneLineForEachRuleThatFiredInTableOrder) {
  RenameState state;
  state.counts[kFieldCountsAt + 0] = 1;
  state.counts[kFieldCountsAt + 4] = 2;
  state.counts[kFieldCountsAt + 5] = 3;
  state.counts[kRouteSourceCountsAt + 0] = 1;
  state.counts[kRouteSourceCountsAt + 7] = 5;
  state.counts[kRouteDestinationCountsAt + 0] = 1;
  state.counts[kRouteDestinationCountsAt + 1] = 2;
  EXPECT_EQ(reportReplacements(state),
            "Replaced 1 occurrence of whichChild with whichChoice\n"
            "Replaced 2 occurrences of keys with key\n"
            "Replaced 3 occurrences of values with keyValue\n"
            "Replaced 1 occurrence of fraction with fraction_changed\n"
            "Replaced 5 occurrences of orientation with orientation_changed\n"
            "Replaced 1 occurrence of add_children with addChildren\n"
            "Replaced 2 occurrences of remove_children with removeChildren\n");
  const auto fired = firedRules(state);
  ASSERT_EQ(fired.size(), 7u);
  EXPECT_EQ(fired[4].oldName, "orientation");
  EXPECT_EQ(fired[4].count, 5u);
}

TEST(ReportReplacements, NothingWhenNothingFired) {
  EXPECT_EQ(reportReplacements(RenameState{}), "");
}

TEST(ReportReplacements, LargeCountsPrintInFull) {
  RenameState state;
  state.counts[kFieldCountsAt + 6] = 5000000000u;
  EXPECT_EQ(reportReplacements(state), "Replaced 5000000000 occurrences of rgb with color\n");
}

}  // namespace
