// Reading text in chunks by the line rule: up to and including a line feed,
// or 998 bytes, or what is left at the end of the input.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

// The longest chunk; a longer line is read as several chunks.
constexpr size_t kChunkLimit = 998;

// Fills `buffer` with up to `capacity` bytes of input; returns how many,
// 0 at the end of the input, or -1 when the input cannot be read.
using ReadFunction = ssize_t (*)(void* source, char* buffer, size_t capacity);

enum class ChunkStatus { kChunk, kEnd, kReadError };

// A fixed block of input from which chunks are cut without copying.
struct ChunkReader {
  ReadFunction read;
  void* source;
  size_t start;  // first byte not yet handed out
  size_t end;    // one past the last byte read
  bool ended;    // the input said it had nothing more
  char buffer[512 * 1024];
};

// Prepares `reader` to read from the start of `source`.
void startChunkReader(ChunkReader* reader, ReadFunction read, void* source);

// Cuts the next chunk; it stays valid until the next call.
ChunkStatus readChunk(ChunkReader* reader, std::string_view* chunk);

// Cuts as many whole chunks as the buffer holds, stopping after the first
// chunk that ends without a line feed: every chunk edge inside the run then
// follows a line feed, so a word can be cut only at the run's two ends.
// Mixes freely with readChunk; the run stays valid until the next call.
ChunkStatus readChunkRun(ChunkReader* reader, std::string_view* run);
