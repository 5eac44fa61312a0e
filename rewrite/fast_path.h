// The fast path of the line loop: a run of whole chunks is searched for the
// few words that can change anything, and the stretches between them are
// copied whole. It gives the same bytes, counts and route window as passing
// every word of every chunk to renameWord.
#pragma once

#include <string_view>

#include "rewrite/byte_writer.h"

// Converts a run from readChunkRun into `writer`, carrying the route window
// in and out through renameState.
void convertRun(std::string_view run, ByteWriter* writer);
