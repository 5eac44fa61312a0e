/*
 * Keeps how often each rename rule fired and turns the counts into text. The store stays empty
 * until the first nonzero count arrives, and then holds one entry per rule. Adding and summing
 * share one capped sum. The printed text is built from the fired rules in rule order, and reportOf
 * carries a RenameState's counts over.
 */
#include "rewrite/report.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace vrml_finalize {
namespace {
constexpr size_t kRules = kRuleCount;
}  // namespace

size_t Report::ruleCount() { return kRules; }

Rule Report::rule(size_t index) {
  const RenameRule& row = ruleAt(static_cast<int>(index));
  return {row.oldName, row.newName};
}

uint64_t Report::count(size_t index) const {
  return counts_.empty() ? 0 : counts_[index];
}

namespace {

// A count held at its largest rather than wrapped past it.
uint64_t sumWithoutWrap(uint64_t a, uint64_t b) {
  // Tests the room left above a, since a + b could itself wrap: with a one below the largest and b
  // = 5, the room is 1, so the largest comes back.
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

void Report::add(size_t index, uint64_t times) {
  if (times == 0) return;
  if (counts_.empty()) counts_.assign(kRules, 0);
  counts_[index] = sumWithoutWrap(counts_[index], times);
}

Report& Report::operator+=(const Report& other) {
  if (other.counts_.empty()) return *this;
  if (counts_.empty()) counts_.assign(kRules, 0);
  // Both stores are filled by now, so one index fits both.
  for (size_t index = 0; index < counts_.size(); ++index) {
    counts_[index] = sumWithoutWrap(counts_[index], other.counts_[index]);
  }
  return *this;
}

// Goes through count() because either side may have no store to index.
bool operator==(const Report& a, const Report& b) {
  for (size_t index = 0; index < kRules; ++index) {
    if (a.count(index) != b.count(index)) return false;
  }
  return true;
}

bool Report::empty() const { return *this == Report(); }

std::vector<Replacement> Report::fired() const {
  std::vector<Replacement> fired;
  for (size_t index = 0; index < counts_.size(); ++index) {
    if (counts_[index] == 0) continue;
    const Rule named = rule(index);
    fired.push_back({named.oldName, named.newName, counts_[index]});
  }
  return fired;
}

std::string Report::text() const {
  std::string text;
  for (const Replacement& one : fired()) {
    // The largest 64-bit count has 20 digits, 21 bytes with the terminator.
    char count[24];
    std::snprintf(count, sizeof count, "%" PRIu64, one.count);
    text += "Replaced ";
    text += count;
    text += one.count == 1 ? " occurrence of " : " occurrences of ";
    text += one.oldName;
    text += " with ";
    text += one.newName;
    text += '\n';
  }
  return text;
}

}  // namespace vrml_finalize

vrml_finalize::Report reportOf(const RenameState& state) {
  vrml_finalize::Report report;
  for (int index = 0; index < kRuleCount; ++index) report.add(index, state.counts[index]);
  return report;
}
