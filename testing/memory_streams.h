// In-memory input and output for driving the stages of a run in tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "stream/byte_writer.h"

// Input from a string, handed out at most `piece` bytes per read, as a pipe
// might; `failAt` makes that read (counted from 1) fail.
struct MemorySource {
  std::string bytes;
  size_t piece = 1 << 20;
  size_t offset = 0;
  int reads = 0;
  int failAt = 0;
};

inline std::ptrdiff_t readMemory(void* source, char* buffer, size_t capacity) {
  auto* memory = static_cast<MemorySource*>(source);
  if (++memory->reads == memory->failAt) return -1;
  const size_t length =
      std::min({capacity, memory->piece, memory->bytes.size() - memory->offset});
  std::memcpy(buffer, memory->bytes.data() + memory->offset, length);
  memory->offset += length;
  return static_cast<std::ptrdiff_t>(length);
}

// Output into a string; refuses writes once `limit` bytes are held.
struct MemorySink {
  std::string bytes;
  size_t limit = std::string::npos;
};

inline bool writeMemory(void* sink, const char* bytes, size_t length) {
  auto* memory = static_cast<MemorySink*>(sink);
  if (memory->bytes.size() + length > memory->limit) return false;
  memory->bytes.append(bytes, length);
  return true;
}

inline std::unique_ptr<ByteWriter> makeWriter(MemorySink* sink) {
  auto writer = std::make_unique<ByteWriter>();
  startByteWriter(writer.get(), writeMemory, sink);
  return writer;
}
