#include "rewrite/rename_rules.h"

// The word's position in "ROUTE a . b TO c . d" as the countdown sees it.
constexpr int kSourceEventCountdown = 4;
constexpr int kDestinationEventCountdown = 1;
constexpr int kRouteWindow = 6;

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
  if (word == kRouteKeyword) {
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
