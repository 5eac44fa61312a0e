// The replacement report: how often each rename rule fired, and the text
// that -v prints, one line per rule that fired.
#pragma once

#include "rewrite/rename_rules.h"
#include "vrml_finalize/vrml_finalize.h"

// The counts of one text's rules as a report.
vrml_finalize::Report reportOf(const RenameState& state);
