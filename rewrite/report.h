// The replacement report that -v prints: one line per rule that fired.
#pragma once

#include <string>
#include <vector>

#include "rewrite/rename_rules.h"

// The rules whose count is positive, in report order, with their counts.
std::vector<vrml_finalize::Replacement> firedRules(const RenameState& state);

// "Replaced N occurrence(s) of OLD with NEW\n" for every rule that fired.
std::string reportReplacements(const RenameState& state);
