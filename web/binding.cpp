// The JavaScript side's handle on one conversion: a Converter whose output
// collects in a buffer that the caller empties after every feed, so that
// WebAssembly memory stays the size of one piece however big the world.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "deflate/raw_deflate.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

using vrml_finalize::Converter;
using vrml_finalize::Header;
using vrml_finalize::Start;

// The numbers web/src/index.js reads.
static_assert(static_cast<int>(Converter::Status::kOk) == 0);
static_assert(static_cast<int>(Converter::Status::kIllegalHeader) == 1);
static_assert(static_cast<int>(Converter::Status::kWriteFailed) == 2);
static_assert(static_cast<int>(Header::kPending) == 0);
static_assert(static_cast<int>(Header::kDraft) == 1);
static_assert(static_cast<int>(Header::kFinal) == 2);
static_assert(static_cast<int>(Header::kIllegal) == 3);

// Converted bytes not yet taken by the caller, in one buffer that grows to
// the most one feed writes and is then reused. The converter writes many
// short stretches (the text between two renamed words, the new name), so
// this costs one copy each and nothing more, where std::string's append,
// out of line in the C++ library, took a fifth of the converter's time.
struct OutputBuffer {
  char* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { std::free(bytes); }

  // False when there is no memory for more: the converter then stops with
  // kWriteFailed, which web/src/index.js reports as too big.
  static bool append(void* sink, const char* from, size_t count) {
    auto* out = static_cast<OutputBuffer*>(sink);
    if (count > out->capacity - out->size) {
      size_t wanted = out->capacity < 4096 ? 4096 : out->capacity;
      while (wanted - out->size < count) {
        if (wanted > SIZE_MAX / 2) return false;
        wanted *= 2;
      }
      char* grown = static_cast<char*>(std::realloc(out->bytes, wanted));
      if (grown == nullptr) return false;
      out->bytes = grown;
      out->capacity = wanted;
    }
    std::memcpy(out->bytes + out->size, from, count);
    out->size += count;
    return true;
  }
};

struct Session {
  explicit Session(Start start) : converter(OutputBuffer::append, &output, start) {}

  OutputBuffer output;
  std::string report;  // kept alive for vf_report's pointer
  Converter converter;
};

}  // namespace

extern "C" {

// A new conversion, or null when memory ran out. `markBeforeHeader`: 1 to
// let a byte-order mark stand before the header (kept in front of the new
// one), as the command line's many-file forms do; 0 for the header first.
EMSCRIPTEN_KEEPALIVE void* vf_start(int markBeforeHeader) {
  return new (std::nothrow)
      Session(markBeforeHeader != 0 ? Start::kMarkBeforeHeader : Start::kHeaderFirst);
}

EMSCRIPTEN_KEEPALIVE int vf_feed(void* session, const char* bytes, size_t size) {
  return static_cast<int>(static_cast<Session*>(session)->converter.feed(bytes, size));
}

EMSCRIPTEN_KEEPALIVE int vf_finish(void* session) {
  return static_cast<int>(static_cast<Session*>(session)->converter.finish());
}

EMSCRIPTEN_KEEPALIVE const char* vf_output(void* session) {
  return static_cast<Session*>(session)->output.bytes;
}

EMSCRIPTEN_KEEPALIVE size_t vf_output_size(void* session) {
  return static_cast<Session*>(session)->output.size;
}

// Empties the output buffer, keeping its storage for the next feed.
EMSCRIPTEN_KEEPALIVE void vf_output_clear(void* session) {
  static_cast<Session*>(session)->output.size = 0;
}

EMSCRIPTEN_KEEPALIVE int vf_header(void* session) {
  return static_cast<int>(static_cast<Session*>(session)->converter.header());
}

// The -v report, valid until the next call or vf_end.
EMSCRIPTEN_KEEPALIVE const char* vf_report(void* session) {
  auto* s = static_cast<Session*>(session);
  s->report = s->converter.report().text();
  return s->report.c_str();
}

EMSCRIPTEN_KEEPALIVE size_t vf_report_size(void* session) {
  return static_cast<Session*>(session)->report.size();
}

EMSCRIPTEN_KEEPALIVE void vf_end(void* session) { delete static_cast<Session*>(session); }

}  // extern "C"

// The CRC-32 of zip and gzip, for the page's zip, which in JavaScript spent
// about as long on it as on converting: eight bytes a step, with a table
// for each place (the CRC of a byte followed by 0 to 7 zero bytes).
namespace {

struct CrcTables {
  unsigned int t[8][256];
  constexpr CrcTables() : t{} {
    for (unsigned int n = 0; n < 256; n++) {
      unsigned int c = n;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (unsigned int n = 0; n < 256; n++) {
      for (int k = 1; k < 8; k++) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xff];
    }
  }
};
constexpr CrcTables kCrc;

}  // namespace

extern "C" {

// `crc` continued over `size` bytes at `bytes`.
EMSCRIPTEN_KEEPALIVE unsigned int vf_crc32(unsigned int crc, const unsigned char* bytes, size_t size) {
  const auto& t = kCrc.t;
  unsigned int c = ~crc;
  for (; size >= 8; size -= 8, bytes += 8) {
    const unsigned int low = c ^ (bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                  static_cast<unsigned int>(bytes[3]) << 24);
    c = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^ t[4][low >> 24] ^
        t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; size > 0; size--) c = t[0][(c ^ *bytes++) & 0xff] ^ (c >> 8);
  return ~c;
}

}  // extern "C"

// The page zip's deflate (web/page/zip.js): one RawDeflate a file, whose
// output the caller takes after every write and at the finish.
extern "C" {

using vrml_deflate::RawDeflate;

EMSCRIPTEN_KEEPALIVE void* vf_deflate_start() { return new (std::nothrow) RawDeflate(); }

// 1, or 0 when memory ran out.
EMSCRIPTEN_KEEPALIVE int vf_deflate_write(void* deflate, const unsigned char* bytes, size_t size) {
  return static_cast<RawDeflate*>(deflate)->write(bytes, size) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int vf_deflate_finish(void* deflate) {
  return static_cast<RawDeflate*>(deflate)->finish() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const unsigned char* vf_deflate_output(void* deflate) {
  return static_cast<RawDeflate*>(deflate)->output();
}

EMSCRIPTEN_KEEPALIVE size_t vf_deflate_output_size(void* deflate) {
  return static_cast<RawDeflate*>(deflate)->outputSize();
}

EMSCRIPTEN_KEEPALIVE void vf_deflate_output_clear(void* deflate) {
  static_cast<RawDeflate*>(deflate)->clearOutput();
}

EMSCRIPTEN_KEEPALIVE void vf_deflate_end(void* deflate) { delete static_cast<RawDeflate*>(deflate); }

}  // extern "C"
