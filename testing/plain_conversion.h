// The plain reading of the conversion, for checking the fast one against:
// the first line's header, then every word of the rest passed to the rename
// rules one at a time, which go down the rule tables row by row. Slow and obviously right; used by tests, the
// benchmark and the fuzz targets, never by the product.
#pragma once

#include <string_view>

#include "rewrite/rename_rules.h"
#include "vrml_finalize/vrml_finalize.h"

// What renameWord does, read straight off the rule tables: the keyword,
// then the route tables at their places in the window, then each field
// row's three forms.
std::string_view renameWordPlainly(RenameState* state, std::string_view word);

// Converts a whole text word by word.
vrml_finalize::Result convertPlainly(std::string_view text);
