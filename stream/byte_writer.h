// Buffered output into a fixed block, handed on when the block is full.
#pragma once

#include <cstddef>

#include "stream/streams.h"

// Holds nothing that needs releasing: bytes still buffered when it goes are
// dropped, as flushBytes alone can tell whether they were written. Only the
// part of the buffer that the bytes fill is ever touched.
struct ByteWriter {
  explicit ByteWriter(WriteFunction write = nullptr, void* sink = nullptr)
      : write(write), sink(sink) {}
  ~ByteWriter() = default;
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  WriteFunction write;
  void* sink;
  size_t fill = 0;
  bool failed = false;  // a write was refused; later bytes are dropped
  char buffer[512 * 1024];
};

// Prepares `writer`, new or used before, to write to `sink`.
void startByteWriter(ByteWriter* writer, WriteFunction write, void* sink);

// Appends bytes; a failure shows in writer->failed.
void writeBytes(ByteWriter* writer, const char* bytes, size_t length);

// Hands on what is buffered; returns false if any write so far failed.
bool flushBytes(ByteWriter* writer);
