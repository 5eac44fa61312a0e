// The rename rules: which draft names become which final names, the route
// window that lets event names change, and how often each rule fired.
#pragma once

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

// The rules' process-wide state. Counts are 64-bit so that they never wrap.
struct RenameState {
  int routeCountdown;  // words left in the route window, 0 outside it
  uint64_t fieldCounts[kFieldRenameCount];
  uint64_t routeSourceCounts[kRouteSourceRenameCount];
  uint64_t routeDestinationCounts[kRouteDestinationRenameCount];
};

extern RenameState renameState;

// Sets every replacement count to zero; leaves the route window alone.
void resetCounts();

// Puts the rules back as they are at program start (counts and window); for
// tests and for anything that converts more than one text per process.
void resetRenameState();

// Applies the rules to one word, which must be called for every word of the
// text in order; returns the replacement, or `word` itself when no rule fires.
std::string_view renameWord(std::string_view word);
