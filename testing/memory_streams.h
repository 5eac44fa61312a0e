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

  std::ptrdiff_t read(char* buffer, size_t capacity) {
    if (++reads == failAt) return -1;
    const size_t length = std::min({capacity, piece, bytes.size() - offset});
    std::memcpy(buffer, bytes.data() + offset, length);
    offset += length;
    return static_cast<std::ptrdiff_t>(length);
  }
};

inline std::ptrdiff_t readMemory(void* source, char* buffer, size_t capacity) {
  return static_cast<MemorySource*>(source)->read(buffer, capacity);
}

// Output into a string; refuses writes once `limit` bytes are held.
struct MemorySink {
  std::string bytes;
  size_t limit = std::string::npos;

  bool write(const char* written, size_t length) {
    if (bytes.size() + length > limit) return false;
    bytes.append(written, length);
    return true;
  }
};

inline bool writeMemory(void* sink, const char* bytes, size_t length) {
  return static_cast<MemorySink*>(sink)->write(bytes, length);
}

inline std::unique_ptr<ByteWriter> makeWriter(MemorySink* sink) {
  auto writer = std::make_unique<ByteWriter>();
  startByteWriter(writer.get(), writeMemory, sink);
  return writer;
}
