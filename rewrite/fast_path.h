// The fast path of the line loop: a run of whole chunks is searched for the
// few words that can change anything, and the stretches between them are
// copied whole. It gives the same bytes, counts and route window as passing
// every word of every chunk to renameWord.
#pragma once

#include <cstddef>
#include <string_view>

#include "rewrite/byte_writer.h"

// Converts a run from readChunkRun into `writer`, carrying the route window
// in and out through renameState.
void convertRun(std::string_view run, ByteWriter* writer);

// The first position from `from` on where a word starts (at 0 or after a
// delimiter) whose first byte begins "ROUTE" or an old field name; the size
// of `text` when there is none.
size_t findCandidate(std::string_view text, size_t from);
