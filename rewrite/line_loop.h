// The line loop: every chunk after the header line, word by word through the
// rename rules, every other byte copied as it stands.
#pragma once

#include <string_view>

#include "rewrite/byte_writer.h"
#include "rewrite/chunk_reader.h"

enum class ConvertStatus { kDone, kReadError, kWriteError };

// Converts one chunk into `writer`, every word through renameWord: the plain
// reading of the rules that the fast path is measured against.
void convertChunk(std::string_view chunk, ByteWriter* writer);

// Converts the rest of `reader` into `writer` chunk by chunk with
// convertChunk; stops at the first failure. The reference for convertLines.
ConvertStatus convertLinesPlain(ChunkReader* reader, ByteWriter* writer);

// Converts the rest of `reader` into `writer` by the fast path, with the
// same result as convertLinesPlain; stops at the first failure.
ConvertStatus convertLines(ChunkReader* reader, ByteWriter* writer);
