// The rename rules: which draft names become which final names, the route
// window that lets event names change, and how often each rule fired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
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

// The word that opens the route window, the words the window holds after
// it, and where in "ROUTE a . b TO c . d" the two event names stand as the
// countdown of words left sees them.
constexpr std::string_view kRouteKeyword = "ROUTE";
constexpr int kRouteWindow = 6;
constexpr int kSourceEventCountdown = 4;
constexpr int kDestinationEventCountdown = 1;

#define VRML_RULE(oldName, newName) \
  { oldName, newName, "set_" oldName, "set_" newName, oldName "_changed", newName "_changed" }

// Tried for every word; the forms only inside the route window.
inline constexpr RenameRule kFieldRenames[] = {
    VRML_RULE("whichChild", "whichChoice"), VRML_RULE("choices", "choice"),
    VRML_RULE("levels", "level"),           VRML_RULE("parameters", "parameter"),
    VRML_RULE("keys", "key"),               VRML_RULE("values", "keyValue"),
    VRML_RULE("rgb", "color"),
};

// Tried only for the second word after the keyword, exact names only.
inline constexpr RenameRule kRouteSourceRenames[] = {
    VRML_RULE("fraction", "fraction_changed"),
    VRML_RULE("hitPoint", "hitPoint_changed"),
    VRML_RULE("hitNormal", "hitNormal_changed"),
    VRML_RULE("hitTexCoord", "hitTexCoord_changed"),
    VRML_RULE("bind_changed", "isBound"),
    VRML_RULE("duration", "duration_changed"),
    VRML_RULE("position", "position_changed"),
    VRML_RULE("orientation", "orientation_changed"),
};

// Tried only for the fifth word after the keyword, exact names only.
inline constexpr RenameRule kRouteDestinationRenames[] = {
    VRML_RULE("add_children", "addChildren"),
    VRML_RULE("remove_children", "removeChildren"),
};

#undef VRML_RULE

// The row counts follow from the tables: a rule is one row and nothing else.
constexpr int kFieldRenameCount = static_cast<int>(std::size(kFieldRenames));
constexpr int kRouteSourceRenameCount = static_cast<int>(std::size(kRouteSourceRenames));
constexpr int kRouteDestinationRenameCount = static_cast<int>(std::size(kRouteDestinationRenames));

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
// The keyword counts, and the field names in their "set_" and "_changed"
// forms too.
constexpr size_t longestOldName() {
  size_t longest = kRouteKeyword.size();
  for (const RenameRule& rule : kFieldRenames) {
    for (std::string_view form : {rule.oldName, rule.setOldName, rule.oldNameChanged}) {
      if (form.size() > longest) longest = form.size();
    }
  }
  for (const RenameRule& rule : kRouteSourceRenames) {
    if (rule.oldName.size() > longest) longest = rule.oldName.size();
  }
  for (const RenameRule& rule : kRouteDestinationRenames) {
    if (rule.oldName.size() > longest) longest = rule.oldName.size();
  }
  return longest;
}
constexpr size_t kLongestOldName = longestOldName();

// The table row behind count `index` of a RenameState.
const RenameRule& ruleAt(int index);

// Applies the rules to one word, which must be called for every word of the
// text in order; returns the replacement, or `word` itself when no rule fires.
std::string_view renameWord(RenameState* state, std::string_view word);

// What renameWord does with a word outside the route window that the name
// search has already found to be the keyword or the old name of field row
// `row` (-1 for the keyword): the same, without looking the word up again.
std::string_view renameFoundOutsideWindow(RenameState* state, int row);

// What renameWord does with a word that no rule can match: it moves the
// route window on by one word.
inline void passWord(RenameState* state) {
  if (state->routeCountdown > 0) --state->routeCountdown;
}
