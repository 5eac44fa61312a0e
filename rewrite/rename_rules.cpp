#include "rewrite/rename_rules.h"

#define RULE(oldName, newName) \
  { oldName, newName, "set_" oldName, "set_" newName, oldName "_changed", newName "_changed" }

constexpr RenameRule kFieldRenames[kFieldRenameCount] = {
    RULE("whichChild", "whichChoice"), RULE("choices", "choice"),
    RULE("levels", "level"),           RULE("parameters", "parameter"),
    RULE("keys", "key"),               RULE("values", "keyValue"),
    RULE("rgb", "color"),
};

constexpr RenameRule kRouteSourceRenames[kRouteSourceRenameCount] = {
    RULE("fraction", "fraction_changed"),
    RULE("hitPoint", "hitPoint_changed"),
    RULE("hitNormal", "hitNormal_changed"),
    RULE("hitTexCoord", "hitTexCoord_changed"),
    RULE("bind_changed", "isBound"),
    RULE("duration", "duration_changed"),
    RULE("position", "position_changed"),
    RULE("orientation", "orientation_changed"),
};

constexpr RenameRule kRouteDestinationRenames[kRouteDestinationRenameCount] = {
    RULE("add_children", "addChildren"),
    RULE("remove_children", "removeChildren"),
};

#undef RULE

// The word's position in "ROUTE a . b TO c . d" as the countdown sees it.
constexpr int kSourceEventCountdown = 4;
constexpr int kDestinationEventCountdown = 1;
constexpr int kRouteWindow = 6;

constexpr bool fitsLongestOldName(const RenameRule* table, int rows, bool forms) {
  for (int row = 0; row < rows; ++row) {
    const RenameRule& rule = table[row];
    if (rule.oldName.size() > kLongestOldName) return false;
    if (forms && (rule.setOldName.size() > kLongestOldName ||
                  rule.oldNameChanged.size() > kLongestOldName)) {
      return false;
    }
  }
  return true;
}
static_assert(fitsLongestOldName(kFieldRenames, kFieldRenameCount, true) &&
                  fitsLongestOldName(kRouteSourceRenames, kRouteSourceRenameCount, false) &&
                  fitsLongestOldName(kRouteDestinationRenames, kRouteDestinationRenameCount, false),
              "a name longer than the held-back word");

const RenameRule& ruleAt(int index) {
  if (index >= kRouteDestinationCountsAt) return kRouteDestinationRenames[index - kRouteDestinationCountsAt];
  if (index >= kRouteSourceCountsAt) return kRouteSourceRenames[index - kRouteSourceCountsAt];
  return kFieldRenames[index];
}

// Looks `word` up among the exact old names of a positional table.
static std::string_view renameExact(const RenameRule* table, int rows,
                                    uint64_t* counts, std::string_view word) {
  for (int row = 0; row < rows; ++row) {
    if (word == table[row].oldName) {
      ++counts[row];
      return table[row].newName;
    }
  }
  return {};
}

std::string_view renameWord(RenameState* state, std::string_view word) {
  if (word == "ROUTE") {
    state->routeCountdown = kRouteWindow;
  } else {
    passWord(state);
  }
  const int countdown = state->routeCountdown;

  std::string_view renamed;
  if (countdown == kSourceEventCountdown) {
    renamed = renameExact(kRouteSourceRenames, kRouteSourceRenameCount,
                          state->counts + kRouteSourceCountsAt, word);
  } else if (countdown == kDestinationEventCountdown) {
    renamed = renameExact(kRouteDestinationRenames, kRouteDestinationRenameCount,
                          state->counts + kRouteDestinationCountsAt, word);
  }
  if (!renamed.empty()) return renamed;

  for (int row = 0; row < kFieldRenameCount; ++row) {
    const RenameRule& rule = kFieldRenames[row];
    if (word == rule.oldName) {
      renamed = rule.newName;
    } else if (countdown > 0 && word == rule.setOldName) {
      renamed = rule.setNewName;
    } else if (countdown > 0 && word == rule.oldNameChanged) {
      renamed = rule.newNameChanged;
    } else {
      continue;
    }
    ++state->counts[kFieldCountsAt + row];
    return renamed;
  }
  return word;
}
