#include "rewrite/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vrml_finalize::Report;

TEST(Report, TextHasOneLineForEachRuleThatFiredInReportOrder) {
  Report report;
  report.add(kRouteDestinationCountsAt + 1, 2);
  report.add(kFieldCountsAt + 5, 3);
  report.add(kRouteSourceCountsAt + 7, 5);
  report.add(kFieldCountsAt + 0, 1);
  report.add(kRouteSourceCountsAt + 0, 1);
  report.add(kFieldCountsAt + 4, 2);
  report.add(kRouteDestinationCountsAt + 0, 1);
  EXPECT_EQ(report.text(),
            "Replaced 1 occurrence of whichChild with whichChoice\n"
            "Replaced 2 occurrences of keys with key\n"
            "Replaced 3 occurrences of values with keyValue\n"
            "Replaced 1 occurrence of fraction with fraction_changed\n"
            "Replaced 5 occurrences of orientation with orientation_changed\n"
            "Replaced 1 occurrence of add_children with addChildren\n"
            "Replaced 2 occurrences of remove_children with removeChildren\n");
  const auto fired = report.fired();
  ASSERT_EQ(fired.size(), 7u);
  EXPECT_EQ(fired[4].oldName, "orientation");
  EXPECT_EQ(fired[4].newName, "orientation_changed");
  EXPECT_EQ(fired[4].count, 5u);
  EXPECT_FALSE(report.empty());
}

TEST(Report, NothingWhenNothingFired) {
  Report report;
  report.add(3, 0);
  EXPECT_TRUE(report.empty());
  EXPECT_EQ(report.text(), "");
  EXPECT_TRUE(report.fired().empty());
  EXPECT_TRUE(report == Report());
}

// Files summed into one run: rule by rule, with counts past 32 bits, and a
// report of nothing on either side changes nothing.
TEST(Report, SumsRuleByRule) {
  Report keys, rgb;
  keys.add(kFieldCountsAt + 4, 1);
  rgb.add(kFieldCountsAt + 6, 4000000000u);
  Report total;
  total += Report();
  total += keys;
  total += rgb;
  total += rgb;
  total += keys;
  Report nothing;
  total += nothing;
  EXPECT_EQ(total.count(kFieldCountsAt + 4), 2u);
  EXPECT_EQ(total.count(kFieldCountsAt + 6), 8000000000u);
  EXPECT_EQ(total.text(),
            "Replaced 2 occurrences of keys with key\n"
            "Replaced 8000000000 occurrences of rgb with color\n");
  EXPECT_TRUE(total != keys);
  nothing += total;
  EXPECT_TRUE(nothing == total);
  EXPECT_EQ(keys.count(kFieldCountsAt + 6), 0u);  // the summed reports stay as they were
}

// A count that would pass the largest 64-bit number stays there, whether
// it is added to or summed into another report: it never wraps to a small
// number of occurrences.
TEST(Report, CountsStayAtTheirLargestRatherThanWrap) {
  constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
  Report many;
  many.add(kFieldCountsAt + 4, kLargest - 1);
  many.add(kFieldCountsAt + 4, 5);
  EXPECT_EQ(many.count(kFieldCountsAt + 4), kLargest);
  Report twice = many;
  twice += many;
  EXPECT_EQ(twice.count(kFieldCountsAt + 4), kLargest);
  Report one;
  one.add(kFieldCountsAt + 4, 1);
  one += many;
  EXPECT_EQ(one.count(kFieldCountsAt + 4), kLargest);
}

// Each rule's number, names and count belong together: the word it renames
// in a world, converted, comes out as its new name and is counted under its
// number and nowhere else.
TEST(Report, EachRuleIsNamedAndCountedUnderItsNumber) {
  ASSERT_EQ(Report::ruleCount(), static_cast<size_t>(kRuleCount));
  for (size_t index = 0; index < Report::ruleCount(); ++index) {
    const vrml_finalize::Rule rule = Report::rule(index);
    SCOPED_TRACE(std::string(rule.oldName));
    const std::string old(rule.oldName), renamed(rule.newName);
    std::string body, expected;
    if (index < static_cast<size_t>(kRouteSourceCountsAt)) {
      body = old + " [ ]\n";
      expected = renamed + " [ ]\n";
    } else if (index < static_cast<size_t>(kRouteDestinationCountsAt)) {
      body = "ROUTE A." + old + " TO B.x\n";
      expected = "ROUTE A." + renamed + " TO B.x\n";
    } else {
      body = "ROUTE A.x TO B." + old + "\n";
      expected = "ROUTE A.x TO B." + renamed + "\n";
    }
    const vrml_finalize::Result result =
        vrml_finalize::convert(std::string(vrml_finalize::kDraftHeader) + "\n" + body);
    EXPECT_EQ(result.output, std::string(vrml_finalize::kFinalHeader) + "\n" + expected);
    Report once;
    once.add(index, 1);
    EXPECT_TRUE(result.report == once) << result.report.text();
  }
}

// The manual's tables of renamed names, read from its "RENAMED NAMES"
// section: one list of "old;new" rows per table, its heading row left out.
std::vector<std::vector<std::string>> manualRenameTables() {
  std::ifstream file(VRML_MANUAL_PAGE);
  std::vector<std::vector<std::string>> tables;
  std::string line;
  bool inSection = false, inTable = false, heading = false;
  while (std::getline(file, line)) {
    if (line.rfind(".SH", 0) == 0) inSection = line == ".SH RENAMED NAMES";
    if (!inSection) continue;
    if (line == ".TS") {
      inTable = true;
      tables.emplace_back();
    } else if (line == ".TE") {
      inTable = false;
    } else if (inTable && line.back() == '.') {
      heading = true;  // the last line of the layout; the heading row comes next
    } else if (inTable && heading) {
      heading = false;
    } else if (inTable && line.find(';') != std::string::npos && line.find('(') == std::string::npos) {
      tables.back().push_back(line);
    }
  }
  return tables;
}

// The manual's three tables hold every rule the program has, in report order
// (field names, then source events, then destination events), and no other.
TEST(Report, TheManualListsEveryRuleAndNoOther) {
  const std::vector<std::vector<std::string>> manual = manualRenameTables();
  ASSERT_EQ(manual.size(), 3u) << "no rename tables found in " << VRML_MANUAL_PAGE;
  const size_t starts[] = {static_cast<size_t>(kFieldCountsAt),
                           static_cast<size_t>(kRouteSourceCountsAt),
                           static_cast<size_t>(kRouteDestinationCountsAt), Report::ruleCount()};
  for (size_t table = 0; table < manual.size(); ++table) {
    std::vector<std::string> program;
    for (size_t index = starts[table]; index < starts[table + 1]; ++index) {
      const vrml_finalize::Rule rule = Report::rule(index);
      program.push_back(std::string(rule.oldName) + ";" + std::string(rule.newName));
    }
    EXPECT_EQ(manual[table], program) << "table " << table + 1 << " of the manual's RENAMED NAMES";
  }
}

}  // namespace
