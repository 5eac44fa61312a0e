// The callbacks through which bytes flow between the stages of a run.
#pragma once

#include <cstddef>

#include "vrml_finalize/vrml_finalize.h"

// Fills `buffer` with up to `capacity` bytes of input; returns how many,
// 0 at the end of the input, or -1 when the input cannot be read. The
// result is the signed size the system's own reads return.
using ReadFunction = std::ptrdiff_t (*)(void* source, char* buffer, size_t capacity);

// Takes all `length` bytes; returns false when they could not be written.
using WriteFunction = vrml_finalize::WriteFunction;
