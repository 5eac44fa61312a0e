/*
 * Gathers small writes in the buffer and hands them on in order; the first refused write sets
 * failed, which stops later ones until startByteWriter clears it.
 */
#include "stream/byte_writer.h"

#include <cstring>

void startByteWriter(ByteWriter* writer, WriteFunction write, void* sink) {
  writer->write = write;
  writer->sink = sink;
  writer->fill = 0;
  writer->failed = false;
}

void writeBytes(ByteWriter* writer, const char* bytes, size_t length) {
  if (writer->failed) return;
  if (writer->fill + length > sizeof writer->buffer) {
    if (!flushBytes(writer)) return;
    // The buffer is empty here, so a block of 524288 bytes or more can bypass it without
    // overtaking earlier bytes.
    if (length >= sizeof writer->buffer) {
      writer->failed = !writer->write(writer->sink, bytes, length);
      return;
    }
  }
  std::memcpy(writer->buffer + writer->fill, bytes, length);
  writer->fill += length;
}

bool flushBytes(ByteWriter* writer) {
  if (writer->failed) return false;
  if (writer->fill > 0 && !writer->write(writer->sink, writer->buffer, writer->fill)) {
    writer->failed = true;
  }
  writer->fill = 0;
  return !writer->failed;
}
