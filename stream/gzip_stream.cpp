#include "stream/gzip_stream.h"

#include <climits>
#include <cstring>

namespace {

// zlib's window, with 16 added so that only the gzip wrapper is accepted
// and written.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

// zlib counts in uInt; a larger buffer is simply used in part.
uInt clampToUInt(size_t length) {
  return length > UINT_MAX ? UINT_MAX : static_cast<uInt>(length);
}

// Hands on the bytes read ahead by the check for the magic, then the rest of
// the raw input as it comes.
std::ptrdiff_t readPlain(GzipReader* reader, char* buffer, size_t capacity) {
  z_stream& stream = reader->stream;
  if (stream.avail_in > 0) {
    const size_t length = capacity < stream.avail_in ? capacity : stream.avail_in;
    std::memcpy(buffer, stream.next_in, length);
    stream.next_in += length;
    stream.avail_in -= static_cast<uInt>(length);
    return static_cast<std::ptrdiff_t>(length);
  }
  // A reader that said it had ended is not asked again: a terminal would wait.
  if (reader->rawEnded) return 0;
  const std::ptrdiff_t got = reader->read(reader->source, buffer, capacity);
  if (got == 0) reader->rawEnded = true;
  return got < 0 ? -1 : got;
}

// Unpacks what the stream holds of the raw input: the text, 0 once that
// is used up (at the end of the raw input, 0 where a member ended and -1
// where the stream is cut), or -1 for a damaged stream.
std::ptrdiff_t inflateHeld(GzipReader* reader, char* buffer, size_t capacity) {
  z_stream& stream = reader->stream;
  for (;;) {
    // The input may end only where a member ended: anything else is a cut.
    if (stream.avail_in == 0) return !reader->rawEnded || reader->betweenMembers ? 0 : -1;
    if (reader->betweenMembers) {
      // Zero bytes after a member pad the stream to its end (tapes and
      // block devices write whole blocks), as gzip reads them.
      if (reader->padding || *stream.next_in == 0) {
        while (stream.avail_in > 0 && *stream.next_in == 0) {
          ++stream.next_in;
          --stream.avail_in;
        }
        if (stream.avail_in > 0) return -1;
        reader->padding = true;
        continue;
      }
      // More bytes after a member: they must be another member of the text.
      if (inflateReset(&stream) != Z_OK) return -1;
      reader->betweenMembers = false;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = clampToUInt(capacity);
    const uInt room = stream.avail_out;
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      reader->betweenMembers = true;
    } else if (result == Z_BUF_ERROR) {
      // No progress is allowed only for want of input, which the caller gives.
      if (stream.avail_in != 0) return -1;
    } else if (result != Z_OK) {
      // inflate sets up its window at the first text it unpacks.
      reader->outOfMemory = result == Z_MEM_ERROR;
      return -1;
    }
    const uInt produced = room - stream.avail_out;
    if (produced > 0) return static_cast<std::ptrdiff_t>(produced);
  }
}

std::ptrdiff_t readCompressed(GzipReader* reader, char* buffer, size_t capacity) {
  z_stream& stream = reader->stream;
  for (;;) {
    if (stream.avail_in == 0 && !reader->rawEnded) {
      const std::ptrdiff_t got = reader->read(reader->source, reinterpret_cast<char*>(reader->in),
                                       sizeof reader->in);
      if (got < 0) return -1;
      if (got == 0) reader->rawEnded = true;
      stream.next_in = reader->in;
      stream.avail_in = static_cast<uInt>(got);
    }
    const std::ptrdiff_t got = inflateHeld(reader, buffer, capacity);
    if (got != 0 || reader->rawEnded) return got;
  }
}

// Starts zlib on a gzip stream, with room for the first member's header.
bool startInflating(GzipReader* reader) {
  if (inflateInit2(&reader->stream, kGzipWindowBits) != Z_OK) return false;
  reader->inflating = true;
  // One byte short of the buffers, so that a cut name still ends in a zero.
  std::memset(&reader->header, 0, sizeof reader->header);
  std::memset(reader->headerName, 0, sizeof reader->headerName);
  std::memset(reader->headerComment, 0, sizeof reader->headerComment);
  reader->header.name = reader->headerName;
  reader->header.name_max = sizeof reader->headerName - 1;
  reader->header.comment = reader->headerComment;
  reader->header.comm_max = sizeof reader->headerComment - 1;
  return inflateGetHeader(&reader->stream, &reader->header) == Z_OK;
}

// A reader's state before its input's first byte.
void resetReader(GzipReader* reader) {
  reader->compressed = false;
  reader->inflating = false;
  reader->rawEnded = false;
  reader->betweenMembers = false;
  reader->padding = false;
  reader->outOfMemory = false;
  std::memset(&reader->stream, 0, sizeof reader->stream);
}

}  // namespace

bool startGzipReader(GzipReader* reader, ReadFunction read, void* source) {
  reader->read = read;
  reader->source = source;
  resetReader(reader);
  // A pipe may hand out one byte at a time.
  size_t held = 0;
  while (held < sizeof kGzipMagic) {
    const std::ptrdiff_t got =
        read(source, reinterpret_cast<char*>(reader->in) + held, sizeof kGzipMagic - held);
    if (got < 0) return false;
    if (got == 0) {
      reader->rawEnded = true;
      break;
    }
    held += static_cast<size_t>(got);
  }
  reader->stream.next_in = reader->in;
  reader->stream.avail_in = static_cast<uInt>(held);
  reader->compressed =
      held == sizeof kGzipMagic && std::memcmp(reader->in, kGzipMagic, held) == 0;
  return !reader->compressed || startInflating(reader);
}

std::ptrdiff_t readGzip(void* reader, char* buffer, size_t capacity) {
  auto* gzip = static_cast<GzipReader*>(reader);
  return gzip->compressed ? readCompressed(gzip, buffer, capacity)
                          : readPlain(gzip, buffer, capacity);
}

bool startGzipPush(GzipReader* reader) {
  reader->read = nullptr;
  reader->source = nullptr;
  resetReader(reader);
  reader->compressed = true;
  return startInflating(reader);
}

void pushGzip(GzipReader* reader, const char* bytes, size_t size) {
  // zlib only reads through next_in; its type lacks the const.
  reader->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
  reader->stream.avail_in = clampToUInt(size);
}

void endGzipPush(GzipReader* reader) {
  reader->stream.avail_in = 0;
  reader->rawEnded = true;
}

std::ptrdiff_t pullGzip(GzipReader* reader, char* buffer, size_t capacity) {
  return inflateHeld(reader, buffer, capacity);
}

GzipReader::~GzipReader() { endGzipReader(this); }

void endGzipReader(GzipReader* reader) {
  // inflateEnd fails only for a stream it never started, which `inflating` rules out.
  if (reader->inflating) inflateEnd(&reader->stream);
  reader->inflating = false;
}

namespace {

// Gives the started stream the header `keep` describes, if any; a refusal
// fails the stream.
void keepHeader(GzipWriter* writer, const gz_header* keep) {
  if (writer->deflating && keep != nullptr && keep->done == 1) {
    // Extra fields and the header checksum are left out: nothing in a world needs them.
    std::memset(&writer->header, 0, sizeof writer->header);
    writer->header.text = keep->text;
    writer->header.time = keep->time;
    writer->header.os = keep->os;
    writer->header.name = keep->name;
    writer->header.comment = keep->comment;
    if (deflateSetHeader(&writer->stream, &writer->header) != Z_OK) writer->failed = true;
  }
}

}  // namespace

void startGzipWriter(GzipWriter* writer, WriteFunction write, void* sink, bool compressed,
                     const gz_header* keep) {
  writer->write = write;
  writer->sink = sink;
  writer->compressed = compressed;
  writer->deflating = false;
  writer->failed = false;
  if (!compressed) return;
  std::memset(&writer->stream, 0, sizeof writer->stream);
  // A refusal here surfaces at the first write, like any other write failure.
  writer->deflating = deflateInit2(&writer->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                                   kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  writer->failed = !writer->deflating;
  keepHeader(writer, keep);
}

void restartGzipWriter(GzipWriter* writer, WriteFunction write, void* sink, bool compressed,
                       const gz_header* keep) {
  if (!writer->deflating || !compressed) {
    if (compressed) return startGzipWriter(writer, write, sink, compressed, keep);
    // Plain output: the compressor's state stays as it is for a later stream.
    writer->write = write;
    writer->sink = sink;
    writer->compressed = false;
    writer->failed = false;
    return;
  }
  writer->write = write;
  writer->sink = sink;
  writer->compressed = true;
  // The last stream's header goes with its reset, so that no name or time
  // passes from one file to the next.
  writer->failed = deflateReset(&writer->stream) != Z_OK ||
                   deflateSetHeader(&writer->stream, Z_NULL) != Z_OK;
  if (!writer->failed) keepHeader(writer, keep);
}

namespace {

// Runs deflate with `flush` until it wants more input (or, finishing, until
// the trailer is out), handing every full buffer to the sink.
bool deflateOut(GzipWriter* writer, int flush) {
  z_stream& stream = writer->stream;
  for (;;) {
    stream.next_out = writer->out;
    stream.avail_out = sizeof writer->out;
    const int result = deflate(&stream, flush);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
    const size_t produced = sizeof writer->out - stream.avail_out;
    if (produced > 0 &&
        !writer->write(writer->sink, reinterpret_cast<const char*>(writer->out), produced)) {
      return false;
    }
    if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_out != 0) return true;
    // Finishing with room left over yet no end means zlib is stuck.
    if (flush == Z_FINISH && stream.avail_out != 0) return false;
  }
}

}  // namespace

bool writeGzip(void* writer, const char* bytes, size_t length) {
  auto* gzip = static_cast<GzipWriter*>(writer);
  if (!gzip->compressed) return gzip->write(gzip->sink, bytes, length);
  if (gzip->failed) return false;
  while (length > 0) {
    const uInt piece = clampToUInt(length);
    // zlib only reads through next_in; its type lacks the const.
    gzip->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    gzip->stream.avail_in = piece;
    if (!deflateOut(gzip, Z_NO_FLUSH) || gzip->stream.avail_in != 0) {
      gzip->failed = true;
      return false;
    }
    bytes += piece;
    length -= piece;
  }
  return true;
}

bool finishGzip(GzipWriter* writer) {
  if (!writer->compressed) return true;
  if (writer->failed) return false;
  writer->stream.next_in = nullptr;
  writer->stream.avail_in = 0;
  writer->failed = !deflateOut(writer, Z_FINISH);
  return !writer->failed;
}

GzipWriter::~GzipWriter() { endGzipWriter(this); }

void endGzipWriter(GzipWriter* writer) {
  // deflateEnd's complaint about an unfinished stream is finishGzip's news, already told.
  if (writer->deflating) deflateEnd(&writer->stream);
  writer->deflating = false;
}
