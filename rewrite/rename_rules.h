// The rename rules: which draft names become which final names, the route
// window that lets event names change, and how often each rule fired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One row of a rename table. The "set_" and "_changed" forms are spelled out
// so that a rename never has to build text at run time.
struct RenameRule {
  std::string_view oldName;
  std::string_view newName;
  std::string_view setOldName;      // "set_" + oldName
  std::string_view setNewName;      // "set_" + newName
  std::string_view oldNameChanged;  // oldName + "_changed"
  std::string_view newNameChanged;  // newName + "_changed"
};

constexpr int kFieldRenameCount = 7;
constexpr int kRouteSourceRenameCount = 8;
constexpr int kRouteDestinationRenameCount = 2;

// Tried for every word; the forms only inside the route window.
extern const RenameRule kFieldRenames[kFieldRenameCount];
// Tried only for the second word after "ROUTE", exact names only.
extern const RenameRule kRouteSourceRenames[kRouteSourceRenameCount];
// Tried only for the fifth word after "ROUTE", exact names only.
extern const RenameRule kRouteDestinationRenames[kRouteDestinationRenameCount];

// Counts in report order: the field table's rows, then the source table's,
// then the destination table's.
constexpr int kFieldCountsAt = 0;
constexpr int kRouteSourceCountsAt = kFieldCountsAt + kFieldRenameCount;
constexpr int kRouteDestinationCountsAt = kRouteSourceCountsAt + kRouteSourceRenameCount;
constexpr int kRuleCount = kRouteDestinationCountsAt + kRouteDestinationRenameCount;

// One text's route window (words left in it, 0 outside it) and how often
// each rule fired, in report order.
struct RenameState {
  int routeCountdown = 0;
  uint64_t counts[kRuleCount] = {};
};

// The longest word any rule can match: a longer one only counts as a word.
constexpr size_t kLongestOldName = 18;  // "whichChild_changed", "parameters_changed"

// The table row behind count `index` of a RenameState.
const RenameRule& ruleAt(int index);

// Applies the rules to one word, which must be called for every word of the
// text in order; returns the replacement, or `word` itself when no rule fires.
std::string_view renameWord(RenameState* state, std::string_view word);

// What renameWord does with a word that no rule can match: it moves the
// route window on by one word.
inline void passWord(RenameState* state) {
  if (state->routeCountdown > 0) --state->routeCountdown;
}
