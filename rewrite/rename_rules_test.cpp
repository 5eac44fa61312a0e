#include "rewrite/rename_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "testing/plain_conversion.h"

namespace {

// Passes the blank-separated words through the rules in order, from a fresh
// state left in *state, and joins what comes back.
std::string renameAll(const std::string& words, RenameState* state = nullptr) {
  RenameState local;
  if (state == nullptr) state = &local;
  *state = RenameState{};
  std::istringstream stream(words);
  std::string word, result;
  while (stream >> word) {
    if (!result.empty()) result += ' ';
    result += renameWord(state, word);
  }
  return result;
}

struct RouteCase {
  const char* words;
  const char* expected;
};

const RouteCase kCases[] = {
    {"fraction", "fraction"},
    {"ROUTE Timer fraction TO Interp set_fraction",
     "ROUTE Timer fraction_changed TO Interp set_fraction"},
    {"set_values values_changed values", "set_values values_changed keyValue"},
    {"ROUTE Interp values_changed TO Other set_values",
     "ROUTE Interp keyValue_changed TO Other set_keyValue"},
    {"ROUTE Switcher out TO Sw set_whichChild", "ROUTE Switcher out TO Sw set_whichChoice"},
    {"ROUTE S whichChild_changed TO G x", "ROUTE S whichChoice_changed TO G x"},
    {"ROUTE Script nodes TO Group add_children", "ROUTE Script nodes TO Group addChildren"},
    {"ROUTE Script nodes TO Group remove_children",
     "ROUTE Script nodes TO Group removeChildren"},
    {"ROUTE Group add_children TO Other x", "ROUTE Group add_children TO Other x"},
    {"ROUTE Nav bind_changed TO Other x", "ROUTE Nav isBound TO Other x"},
    {"ROUTE P hitPoint TO Q hitNormal", "ROUTE P hitPoint_changed TO Q hitNormal"},
    {"ROUTE a set_levels_changed b c d", "ROUTE a set_levels_changed b c d"},
    {"ROUTE a b c d set_add_children", "ROUTE a b c d set_add_children"},
    {"ROUTE a fraction_changed b c d", "ROUTE a fraction_changed b c d"},
    {"ROUTEx A fraction", "ROUTEx A fraction"},
    {"Route A fraction route A fraction", "Route A fraction route A fraction"},
    {"ROUTE S out note TO G add_children", "ROUTE S out note TO G add_children"},
    {"ROUTE A ROUTE A fraction", "ROUTE A ROUTE A fraction_changed"},
    {"ROUTE a b c d e set_rgb", "ROUTE a b c d e set_rgb"},
    {"ROUTE a b c d set_rgb", "ROUTE a b c d set_color"},
    {"ROUTE set_rgb rgb_changed", "ROUTE set_color color_changed"},
    {"Values rgbColor myKeys", "Values rgbColor myKeys"},
    {"DEF keys Group", "DEF key Group"},
    {"whichChild choices levels parameters keys values rgb",
     "whichChoice choice level parameter key keyValue color"},
    // A renamed word is never renamed again, in or out of the window.
    {"ROUTE a keyValue_changed b c set_color", "ROUTE a keyValue_changed b c set_color"},
    {"ROUTE a fraction_changed b c addChildren", "ROUTE a fraction_changed b c addChildren"},
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << '"' << c.words << '"'; }

class RouteWindowTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteWindowTest, RenamesAsExpected) {
  EXPECT_EQ(renameAll(GetParam().words), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Words, RouteWindowTest, testing::ValuesIn(kCases));

TEST(RenameWord, ReturnsTheWordItselfWhenNothingFires) {
  RenameState state;
  const std::string_view word = "ROUTE";
  EXPECT_EQ(renameWord(&state, word).data(), word.data());
  const std::string_view keys = "keys";
  EXPECT_NE(renameWord(&state, keys).data(), keys.data());
}

TEST(RenameWord, CountsEveryFormOnItsRow) {
  RenameState state;
  renameAll("ROUTE Interp values_changed TO Other set_values values rgb", &state);
  EXPECT_EQ(state.counts[kFieldCountsAt + 5], 3u);
  EXPECT_EQ(state.counts[kFieldCountsAt + 6], 1u);
  renameAll("ROUTE T fraction TO G add_children ROUTE T fraction", &state);
  EXPECT_EQ(state.counts[kRouteSourceCountsAt + 0], 2u);
  EXPECT_EQ(state.counts[kRouteDestinationCountsAt + 0], 1u);
  EXPECT_EQ(state.counts[kFieldCountsAt + 5], 0u);
}

TEST(RenameWord, LongWordsCountAsOneWord) {
  RenameState state;
  renameWord(&state, "ROUTE");
  renameWord(&state, std::string(5000, 'n'));
  EXPECT_EQ(renameWord(&state, "fraction"), "fraction_changed");
}

TEST(RenameWord, NoNameIsLongerThanTheLongestOldName) {
  // A word one byte longer than the longest name matches nothing, even in
  // the window where forms count.
  RenameState state;
  renameWord(&state, "ROUTE");
  EXPECT_EQ(renameWord(&state, "whichChild_changed"), "whichChoice_changed");
  const std::string longer = "whichChild_changedx";
  ASSERT_EQ(longer.size(), kLongestOldName + 1);
  EXPECT_EQ(renameWord(&state, longer), longer);
}

// Every name of every table, and words one byte off each, at every place in
// and out of the route window: the lookup renames and counts exactly as the
// tables read row by row do.
TEST(RenameWord, FindsEveryNameOfTheTablesAndNothingNearThem) {
  std::vector<std::string> words = {std::string(kRouteKeyword)};
  for (const auto& rule : kFieldRenames) {
    for (std::string_view form : {rule.oldName, rule.setOldName, rule.oldNameChanged}) {
      words.emplace_back(form);
    }
  }
  for (const auto& rule : kRouteSourceRenames) words.emplace_back(rule.oldName);
  for (const auto& rule : kRouteDestinationRenames) words.emplace_back(rule.oldName);
  const size_t names = words.size();
  for (size_t i = 0; i < names; ++i) {
    const std::string name = words[i];
    std::string changedFirst = name, changedLast = name;
    changedFirst.front() ^= 0x20;
    changedLast.back() ^= 0x01;
    words.insert(words.end(), {changedFirst, changedLast, name.substr(1), name.substr(0, name.size() - 1),
                               name + "s", "_" + name});
  }
  int renamed = 0;
  for (const std::string& word : words) {
    for (int place = 0; place <= kRouteWindow + 1; ++place) {
      RenameState fast, plain;
      for (int before = 0; before < place; ++before) {
        const std::string_view filler = before == 0 ? kRouteKeyword : "x";
        renameWord(&fast, filler);
        renameWordPlainly(&plain, filler);
      }
      const std::string_view got = renameWord(&fast, word);
      EXPECT_EQ(got, renameWordPlainly(&plain, word)) << word << " after " << place << " words";
      EXPECT_EQ(std::memcmp(fast.counts, plain.counts, sizeof fast.counts), 0) << word;
      EXPECT_EQ(fast.routeCountdown, plain.routeCountdown) << word;
      if (got != word) ++renamed;
    }
  }
  // Each field row renames its old name at all 8 places and its two forms
  // at the 5 inside the window (the five words after the keyword); each
  // route row at its one place.
  EXPECT_EQ(renamed, kFieldRenameCount * (8 + 2 * 5) + kRouteSourceRenameCount + kRouteDestinationRenameCount);
}

}  // namespace
