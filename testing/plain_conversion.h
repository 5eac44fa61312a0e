// The plain reading of the conversion, for checking the fast one against:
// the first line's header, then every word of the rest passed to the rename
// rules one at a time. Slow and obviously right; used by tests, the
// benchmark and the fuzz targets, never by the product.
#pragma once

#include <string_view>

#include "vrml_finalize/vrml_finalize.h"

// Converts a whole text word by word.
vrml_finalize::Result convertPlainly(std::string_view text);
