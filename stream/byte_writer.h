// Buffered output into a fixed block, handed on when the block is full.
#pragma once

#include <cstddef>

#include "stream/streams.h"

struct ByteWriter {
  WriteFunction write;
  void* sink;
  size_t fill;
  bool failed;  // a write was refused; later bytes are dropped
  char buffer[512 * 1024];
};

// Prepares `writer` to write to `sink`.
void startByteWriter(ByteWriter* writer, WriteFunction write, void* sink);

// Appends bytes; a failure shows in writer->failed.
void writeBytes(ByteWriter* writer, const char* bytes, size_t length);

// Hands on what is buffered; returns false if any write so far failed.
bool flushBytes(ByteWriter* writer);
