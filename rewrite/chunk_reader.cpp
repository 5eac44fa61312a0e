/*
 * Cuts input into chunks, or into runs of chunks, as views straight into the reader's buffer. Both
 * cutters move the same `start` forward, which is why calls to them can be mixed, and both turn to
 * refill() when the unread bytes do not settle where the next cut falls. Refilling moves those
 * bytes, so a view must be used or copied before the next call. startChunkReader() has to come
 * first.
 */
#include "rewrite/chunk_reader.h"

#include <cstring>

void startChunkReader(ChunkReader* reader, ReadFunction read, void* source) {
  reader->read = read;
  reader->source = source;
  reader->start = 0;
  reader->end = 0;
  reader->ended = false;
}

// Keeps the unread tail and reads more behind it.
static ChunkStatus refill(ChunkReader* reader) {
  // Callers come here with fewer than 998 unread bytes, so the buffer has room and a result of 0
  // can only mean the end of input.
  const size_t available = reader->end - reader->start;
  std::memmove(reader->buffer, reader->buffer + reader->start, available);
  reader->start = 0;
  reader->end = available;
  const ssize_t got =
      reader->read(reader->source, reader->buffer + available, sizeof reader->buffer - available);
  // Leaves before `end` is touched: the unread tail stays whole at the front of the buffer.
  if (got < 0) return ChunkStatus::kReadError;
  if (got == 0) reader->ended = true;
  reader->end += static_cast<size_t>(got);
  return ChunkStatus::kChunk;
}

ChunkStatus readChunk(ChunkReader* reader, std::string_view* chunk) {
  for (;;) {
    const char* next = reader->buffer + reader->start;
    const size_t available = reader->end - reader->start;
    // A line feed counts within the limit: as byte 998 it ends the chunk, as byte 999 it becomes a
    // chunk of its own.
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
      // Too little left for a whole chunk.
      if (refill(reader) == ChunkStatus::kReadError) return ChunkStatus::kReadError;
      // Starts over because refill() has moved the bytes, which leaves `next` and `available` out
      // of date.
      continue;
    }
    *chunk = std::string_view(next, length);
    reader->start += length;
    return ChunkStatus::kChunk;
  }
}

ChunkStatus readChunkRun(ChunkReader* reader, std::string_view* run) {
  for (;;) {
    const char* next = reader->buffer + reader->start;
    const size_t available = reader->end - reader->start;
    size_t length = 0;
    for (;;) {
      // Chunks that start before the last line feed of the next 998 bytes
      // all end at a line feed; with none there, the chunk is cut at 998.
      const size_t window = available - length < kChunkLimit ? available - length : kChunkLimit;
      const void* lineFeed = memrchr(next + length, '\n', window);
      if (lineFeed != nullptr) {
        // In "a\nb\nc" the first window takes the run to 4 bytes; the next finds no line feed in
        // "c" and stops there.
        length = static_cast<const char*>(lineFeed) - next + 1;
        continue;
      }
      // A full window without a line feed is a cut chunk and ends the run. A shorter one is left
      // unread, as its line may still go on.
      if (window == kChunkLimit) length += kChunkLimit;
      break;
    }
    if (length == 0 && reader->ended) {
      if (available == 0) return ChunkStatus::kEnd;
      length = available;
    }
    if (length > 0) {
      *run = std::string_view(next, length);
      reader->start += length;
      return ChunkStatus::kChunk;
    }
    if (refill(reader) == ChunkStatus::kReadError) return ChunkStatus::kReadError;
  }
}
