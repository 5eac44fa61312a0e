#include "rewrite/chunk_reader.h"

#include <cstring>

void startChunkReader(ChunkReader* reader, ReadFunction read, void* source) {
  reader->read = read;
  reader->source = source;
  reader->start = 0;
  reader->end = 0;
  reader->ended = false;
}

ChunkStatus readChunk(ChunkReader* reader, std::string_view* chunk) {
  for (;;) {
    const char* next = reader->buffer + reader->start;
    const size_t available = reader->end - reader->start;
    const size_t limit = available < kChunkLimit ? available : kChunkLimit;
    size_t length = 0;
    if (const void* lineFeed = std::memchr(next, '\n', limit)) {
      length = static_cast<const char*>(lineFeed) - next + 1;
    } else if (available >= kChunkLimit) {
      length = kChunkLimit;
    } else if (reader->ended) {
      if (available == 0) return ChunkStatus::kEnd;
      length = available;
    } else {
      // Too little left for a whole chunk: keep the tail and read more.
      std::memmove(reader->buffer, next, available);
      reader->start = 0;
      reader->end = available;
      const ssize_t got = reader->read(reader->source, reader->buffer + available,
                                       sizeof reader->buffer - available);
      if (got < 0) return ChunkStatus::kReadError;
      if (got == 0) reader->ended = true;
      reader->end += static_cast<size_t>(got);
      continue;
    }
    *chunk = std::string_view(next, length);
    reader->start += length;
    return ChunkStatus::kChunk;
  }
}
