// The replacement report that -v prints: one line per rule that fired.
#pragma once

#include <cstdio>

// Writes a line for every rule whose count is positive, in table order.
void reportReplacements(std::FILE* stream);
