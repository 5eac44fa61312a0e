#include "rewrite/rename_rules.h"

#include <array>
#include <cstdint>
#include <cstring>

const RenameRule& ruleAt(int index) {
  if (index >= kRouteDestinationCountsAt) return kRouteDestinationRenames[index - kRouteDestinationCountsAt];
  if (index >= kRouteSourceCountsAt) return kRouteSourceRenames[index - kRouteSourceCountsAt];
  return kFieldRenames[index];
}

namespace {

// Every word a rule can match, found with one hash and, mostly, one
// comparison: a candidate word is looked up at every occurrence in the
// text, where going down the tables cost a comparison a name.
enum class Form : uint8_t { kNone, kKeyword, kField, kFieldSet, kFieldChanged, kSource, kDestination };

struct Name {
  std::string_view word;
  Form form = Form::kNone;
  uint8_t row = 0;
};

// Open addressing, at most half full; a power of two.
constexpr size_t kSlots = 128;

constexpr size_t slotOf(std::string_view word) {
  const auto first = static_cast<unsigned char>(word.front());
  const auto last = static_cast<unsigned char>(word.back());
  return (word.size() * 61 + first * 7 + last * 3) & (kSlots - 1);
}

struct NameTable {
  std::array<Name, kSlots> slots{};
  bool sound = true;  // no name twice, none empty, room for all

  constexpr void add(std::string_view word, Form form, int row) {
    if (word.empty()) {
      sound = false;
      return;
    }
    for (size_t probe = 0, at = slotOf(word); probe < kSlots; ++probe, at = (at + 1) & (kSlots - 1)) {
      if (slots[at].form == Form::kNone) {
        slots[at] = Name{word, form, static_cast<uint8_t>(row)};
        return;
      }
      if (slots[at].word == word) break;
    }
    sound = false;
  }
};

constexpr NameTable makeNameTable() {
  NameTable table;
  table.add(kRouteKeyword, Form::kKeyword, 0);
  for (int row = 0; row < kFieldRenameCount; ++row) {
    table.add(kFieldRenames[row].oldName, Form::kField, row);
    table.add(kFieldRenames[row].setOldName, Form::kFieldSet, row);
    table.add(kFieldRenames[row].oldNameChanged, Form::kFieldChanged, row);
  }
  for (int row = 0; row < kRouteSourceRenameCount; ++row) {
    table.add(kRouteSourceRenames[row].oldName, Form::kSource, row);
  }
  for (int row = 0; row < kRouteDestinationRenameCount; ++row) {
    table.add(kRouteDestinationRenames[row].oldName, Form::kDestination, row);
  }
  return table;
}

constexpr NameTable kNames = makeNameTable();
// A name in two places would make the rule that fires depend on the
// lookup's order instead of the tables'.
static_assert(kNames.sound, "every name a rule matches is distinct, and not empty");
static_assert(1 + 3 * kFieldRenameCount + kRouteSourceRenameCount + kRouteDestinationRenameCount <= kSlots / 2,
              "the name table stays at most half full");

// `a == b` for words as short as names, eight bytes a step and inline:
// WebAssembly's C library compares byte by byte behind a call.
bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t at = 0;
  for (; at + 8 <= a.size(); at += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (x != y) return false;
  }
  for (; at < a.size(); ++at) {
    if (a[at] != b[at]) return false;
  }
  return true;
}

const Name* lookUp(std::string_view word) {
  if (word.empty() || word.size() > kLongestOldName) return nullptr;
  for (size_t at = slotOf(word);; at = (at + 1) & (kSlots - 1)) {
    const Name& name = kNames.slots[at];
    if (name.form == Form::kNone) return nullptr;
    if (sameWord(name.word, word)) return &name;
  }
}

}  // namespace

std::string_view renameWord(RenameState* state, std::string_view word) {
  const Name* name = lookUp(word);
  if (name != nullptr && name->form == Form::kKeyword) {
    state->routeCountdown = kRouteWindow;
  } else {
    passWord(state);
  }
  if (name == nullptr) return word;
  const int countdown = state->routeCountdown;
  const int row = name->row;
  switch (name->form) {
    case Form::kField:
      ++state->counts[kFieldCountsAt + row];
      return kFieldRenames[row].newName;
    case Form::kFieldSet:
      if (countdown == 0) return word;
      ++state->counts[kFieldCountsAt + row];
      return kFieldRenames[row].setNewName;
    case Form::kFieldChanged:
      if (countdown == 0) return word;
      ++state->counts[kFieldCountsAt + row];
      return kFieldRenames[row].newNameChanged;
    case Form::kSource:
      if (countdown != kSourceEventCountdown) return word;
      ++state->counts[kRouteSourceCountsAt + row];
      return kRouteSourceRenames[row].newName;
    case Form::kDestination:
      if (countdown != kDestinationEventCountdown) return word;
      ++state->counts[kRouteDestinationCountsAt + row];
      return kRouteDestinationRenames[row].newName;
    case Form::kKeyword:
    case Form::kNone:
      break;
  }
  return word;
}

std::string_view renameFoundOutsideWindow(RenameState* state, int row) {
  if (row < 0) {
    state->routeCountdown = kRouteWindow;
    return kRouteKeyword;
  }
  ++state->counts[kFieldCountsAt + row];
  return kFieldRenames[row].newName;
}
