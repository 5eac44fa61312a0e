#include "rewrite/report.h"

#include <cinttypes>
#include <cstdio>

std::vector<vrml_finalize::Replacement> firedRules(const RenameState& state) {
  std::vector<vrml_finalize::Replacement> fired;
  for (int index = 0; index < vrml_finalize::detail::kRuleCount; ++index) {
    if (state.counts[index] == 0) continue;
    const RenameRule& rule = ruleAt(index);
    fired.push_back({rule.oldName, rule.newName, state.counts[index]});
  }
  return fired;
}

std::string reportReplacements(const RenameState& state) {
  std::string report;
  for (const vrml_finalize::Replacement& fired : firedRules(state)) {
    char count[24];
    std::snprintf(count, sizeof count, "%" PRIu64, fired.count);
    report += "Replaced ";
    report += count;
    report += fired.count == 1 ? " occurrence of " : " occurrences of ";
    report += fired.oldName;
    report += " with ";
    report += fired.newName;
    report += '\n';
  }
  return report;
}
