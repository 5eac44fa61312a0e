#include "rewrite/rename_rules.h"

#define RULE(oldName, newName) \
  { oldName, newName, "set_" oldName, "set_" newName, oldName "_changed", newName "_changed" }

const RenameRule kFieldRenames[kFieldRenameCount] = {
    RULE("whichChild", "whichChoice"), RULE("choices", "choice"),
    RULE("levels", "level"),           RULE("parameters", "parameter"),
    RULE("keys", "key"),               RULE("values", "keyValue"),
    RULE("rgb", "color"),
};

const RenameRule kRouteSourceRenames[kRouteSourceRenameCount] = {
    RULE("fraction", "fraction_changed"),
    RULE("hitPoint", "hitPoint_changed"),
    RULE("hitNormal", "hitNormal_changed"),
    RULE("hitTexCoord", "hitTexCoord_changed"),
    RULE("bind_changed", "isBound"),
    RULE("duration", "duration_changed"),
    RULE("position", "position_changed"),
    RULE("orientation", "orientation_changed"),
};

const RenameRule kRouteDestinationRenames[kRouteDestinationRenameCount] = {
    RULE("add_children", "addChildren"),
    RULE("remove_children", "removeChildren"),
};

#undef RULE

RenameState renameState;

// The word's position in "ROUTE a . b TO c . d" as the countdown sees it.
constexpr int kSourceEventCountdown = 4;
constexpr int kDestinationEventCountdown = 1;
constexpr int kRouteWindow = 6;

void resetCounts() {
  for (uint64_t& count : renameState.fieldCounts) count = 0;
  for (uint64_t& count : renameState.routeSourceCounts) count = 0;
  for (uint64_t& count : renameState.routeDestinationCounts) count = 0;
}

void resetRenameState() {
  resetCounts();
  renameState.routeCountdown = 0;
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

std::string_view renameWord(std::string_view word) {
  if (word == "ROUTE") {
    renameState.routeCountdown = kRouteWindow;
  } else if (renameState.routeCountdown > 0) {
    --renameState.routeCountdown;
  }
  const int countdown = renameState.routeCountdown;

  std::string_view renamed;
  if (countdown == kSourceEventCountdown) {
    renamed = renameExact(kRouteSourceRenames, kRouteSourceRenameCount,
                          renameState.routeSourceCounts, word);
  } else if (countdown == kDestinationEventCountdown) {
    renamed = renameExact(kRouteDestinationRenames, kRouteDestinationRenameCount,
                          renameState.routeDestinationCounts, word);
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
    ++renameState.fieldCounts[row];
    return renamed;
  }
  return word;
}
