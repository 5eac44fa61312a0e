// libFuzzer target for the page's raw deflate: the input less its first
// three bytes, repeated as often as the third says (so that a text spans
// blocks, with matches across their borders), is fed to the encoder in
// pieces whose size the first two choose; what comes out must unpack with
// zlib's inflate to exactly that text, and be the same bytes as when the
// text is fed whole. The encoder fails a stream whose block came out of
// another size than it estimated, so that a wrong estimate breaks "a write
// succeeds" here (and, under AddressSanitizer, shows that the room it
// reserves held the block all the same).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "deflate/raw_deflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Ends the run so that libFuzzer keeps the input that broke a property.
void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stdout, "property broken: %s\n", property);
  std::fflush(stdout);
  std::abort();
}

Bytes pack(const unsigned char* text, size_t size, size_t piece) {
  vrml_deflate::RawDeflate encoder;
  Bytes packed;
  for (size_t at = 0; at < size; at += piece) {
    require(encoder.write(text + at, std::min(piece, size - at)), "a write succeeds");
    packed.insert(packed.end(), encoder.output(), encoder.output() + encoder.outputSize());
    encoder.clearOutput();
  }
  require(encoder.finish(), "the finish succeeds");
  packed.insert(packed.end(), encoder.output(), encoder.output() + encoder.outputSize());
  return packed;
}

Bytes unpack(const Bytes& packed, size_t expected) {
  z_stream z{};
  require(inflateInit2(&z, -15) == Z_OK, "zlib starts");
  Bytes text(expected + 1);
  z.next_in = const_cast<unsigned char*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = text.data();
  z.avail_out = static_cast<uInt>(text.size());
  int status = inflate(&z, Z_FINISH);
  require(status == Z_STREAM_END, "zlib unpacks the stream to its end");
  require(z.avail_in == 0, "nothing follows the stream's end");
  text.resize(text.size() - z.avail_out);
  inflateEnd(&z);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t piece = (size_t{data[0]} << 8 | data[1]) + 1;
  size_t repeats = (data[2] & 63u) + 1;
  Bytes input;
  for (size_t i = 0; i < repeats; ++i) input.insert(input.end(), data + 3, data + size);
  const unsigned char* text = input.data();
  size = input.size();
  Bytes packed = pack(text, size, piece);
  require(unpack(packed, size) == Bytes(text, text + size), "the stream unpacks to its input");
  require(packed == pack(text, size, std::max<size_t>(size, 1)), "the pieces change nothing");
  // Stored blocks cost five bytes a 65535, and two at the end.
  require(packed.size() <= size + 5 * (size / 65535 + 1) + 2, "the input grows by a few bytes");
  return 0;
}
