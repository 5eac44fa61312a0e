// gzip streams made and opened with zlib directly, independently of the
// converter's own reader and writer, to feed and check them in tests.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

// `text` as one gzip member; with `name` or `time`, its header holds them.
inline std::string gzipBytes(const std::string& text, int level = Z_DEFAULT_COMPRESSION,
                             const char* name = nullptr, uLong time = 0) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  gz_header header{};
  header.time = time;
  header.os = 3;  // Unix, as zlib writes by default
  header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
  if ((name != nullptr || time != 0) && deflateSetHeader(&stream, &header) != Z_OK) {
    throw std::runtime_error("deflateSetHeader failed");
  }
  std::string packed(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  const int result = deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return packed;
}

// The text of every member of `packed`, which must be a whole gzip stream
// with nothing after its last member but zero bytes.
inline std::string gunzipBytes(const std::string& packed) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string text;
  char piece[16384];
  int result;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(piece);
    stream.avail_out = sizeof piece;
    result = inflate(&stream, Z_NO_FLUSH);
    text.append(piece, sizeof piece - stream.avail_out);
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      // Zero bytes after a member pad the stream to its end, as gzip reads
      // it; what follows them is no stream.
      if (stream.next_in[0] == 0) {
        while (stream.avail_in > 0 && stream.next_in[0] == 0) {
          ++stream.next_in;
          --stream.avail_in;
        }
        if (stream.avail_in != 0) result = Z_DATA_ERROR;
        break;
      }
      inflateReset(&stream);
      continue;
    }
    // Wanting input that is not there is a cut stream.
    if (result != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) break;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
  return text;
}
