// The line loop: every chunk after the header line, word by word through the
// rename rules, every other byte copied as it stands.
#pragma once

#include <cstddef>
#include <string_view>

#include "rewrite/byte_writer.h"
#include "rewrite/chunk_reader.h"

enum class ConvertStatus { kDone, kReadError, kWriteError };

// Passes the word at [start, end) of `text` to the rules; when it is renamed,
// writes the text from *copied up to the word and the replacement, and moves
// *copied past the word.
void renameAt(std::string_view text, size_t start, size_t end, size_t* copied,
              ByteWriter* writer);

// Converts one chunk into `writer`, every word through renameWord: the plain
// reading of the rules that the fast path is measured against.
void convertChunk(std::string_view chunk, ByteWriter* writer);

// Converts the rest of `reader` into `writer` chunk by chunk with
// convertChunk; stops at the first failure. The reference for convertLines.
ConvertStatus convertLinesPlain(ChunkReader* reader, ByteWriter* writer);

// Converts the rest of `reader` into `writer` by the fast path, with the
// same result as convertLinesPlain; stops at the first failure.
ConvertStatus convertLines(ChunkReader* reader, ByteWriter* writer);
