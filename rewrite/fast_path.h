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

// The ways of searching a run: byte by byte, and by blocks of 16, 32 and 64
// bytes where the processor has the instructions.
enum class ScanKind { kPlain, kSse2, kAvx2, kAvx512 };

// True if this build and processor can search with `kind`.
bool canScanWith(ScanKind kind);

// The first position from `from` on where "ROUTE" or an old field name
// stands as a whole word (after position 0 or a delimiter, before the end or
// a delimiter), with the name's index in *name (0: "ROUTE", else the field
// table row + 1); the size of `text` when there is none. Searches with the
// fastest kind that canScanWith, or with `kind`.
size_t findName(std::string_view text, size_t from, int* name);
size_t findNameWith(ScanKind kind, std::string_view text, size_t from, int* name);
