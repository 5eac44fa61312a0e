// libFuzzer target for the gzip reader and writer: every input is read as the
// converter reads its input and compared with zlib's own verdict on it, and
// is written compressed and unpacked again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "stream/gzip_stream.h"
#include "testing/gzip_bytes.h"
#include "testing/memory_streams.h"

namespace {

// Ends the run so that libFuzzer keeps the input that broke a property.
void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stdout, "property broken: %s\n", property);
  std::fflush(stdout);
  std::abort();
}

// What the reader hands out, read `piece` bytes of raw input at a time.
bool readThrough(const std::string& input, size_t piece, std::string* text) {
  static GzipReader reader;
  MemorySource source;
  source.bytes = input;
  source.piece = piece;
  require(startGzipReader(&reader, readMemory, &source), "an input in memory starts");
  char buffer[998];
  std::ptrdiff_t got;
  while ((got = readGzip(&reader, buffer, sizeof buffer)) > 0) {
    text->append(buffer, static_cast<size_t>(got));
  }
  endGzipReader(&reader);
  return got == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t piece = size > 0 ? 1 + data[size - 1] % 64 : 1;
  const bool magic = size >= 2 && data[0] == kGzipMagic[0] && data[1] == kGzipMagic[1];

  std::string text;
  const bool read = readThrough(input, piece, &text);
  if (!magic) {
    require(read && text == input, "plain input passes through unchanged");
  } else {
    std::string expected;
    bool whole = true;
    try {
      expected = gunzipBytes(input);
    } catch (const std::runtime_error&) {
      whole = false;
    }
    require(read == whole, "a stream reads whole exactly when zlib unpacks it whole");
    if (whole) require(text == expected, "the text is zlib's");
  }

  // Written in pieces, compressed, the input unpacks to itself.
  static GzipWriter writer;
  MemorySink sink;
  startGzipWriter(&writer, writeMemory, &sink, true);
  bool written = true;
  for (size_t at = 0; at < size; at += piece) {
    const size_t length = size - at < piece ? size - at : piece;
    written = writeGzip(&writer, input.data() + at, length) && written;
  }
  require(written && finishGzip(&writer), "a sink in memory takes every byte");
  endGzipWriter(&writer);
  require(gunzipBytes(sink.bytes) == input, "the written stream unpacks to the input");
  return 0;
}
