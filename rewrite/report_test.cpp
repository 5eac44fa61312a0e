#include "rewrite/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rewrite/rename_rules.h"

namespace {

std::string report() {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  reportReplacements(stream);
  std::fclose(stream);
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(ReportReplacements, OneLineForEachRuleThatFiredInTableOrder) {
  resetRenameState();
  renameState.fieldCounts[0] = 1;
  renameState.fieldCounts[4] = 2;
  renameState.fieldCounts[5] = 3;
  renameState.routeSourceCounts[0] = 1;
  renameState.routeSourceCounts[7] = 5;
  renameState.routeDestinationCounts[0] = 1;
  renameState.routeDestinationCounts[1] = 2;
  EXPECT_EQ(report(),
            "Replaced 1 occurrence of whichChild with whichChoice\n"
            "Replaced 2 occurrences of keys with key\n"
            "Replaced 3 occurrences of values with keyValue\n"
            "Replaced 1 occurrence of fraction with fraction_changed\n"
            "Replaced 5 occurrences of orientation with orientation_changed\n"
            "Replaced 1 occurrence of add_children with addChildren\n"
            "Replaced 2 occurrences of remove_children with removeChildren\n");
}

TEST(ReportReplacements, NothingWhenNothingFired) {
  resetRenameState();
  EXPECT_EQ(report(), "");
}

TEST(ReportReplacements, LargeCountsPrintInFull) {
  resetRenameState();
  renameState.fieldCounts[6] = 5000000000u;
  EXPECT_EQ(report(), "Replaced 5000000000 occurrences of rgb with color\n");
}

}  // namespace
