// gzip-compressed worlds: a reader that hands on the text inside a gzip
// stream, and a writer that compresses what it is given, both sitting between
// the converter's buffers and the descriptors.
#pragma once

#include <zlib.h>

#include <cstddef>

#include "stream/streams.h"

// The first two bytes of every gzip stream.
constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

// Reads raw bytes from a ReadFunction and hands on either the same bytes
// (plain text) or the text decompressed from them (a gzip stream). One
// reader serves one input after another: startGzipReader begins each, and
// endGzipReader (or the destructor) releases what zlib holds for it. Its
// buffers are left as they are until an input needs them.
struct GzipReader {
  GzipReader() {}
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  ReadFunction read = nullptr;
  void* source = nullptr;
  bool compressed = false;      // the input began with the gzip magic
  bool inflating = false;       // `stream` is initialised
  bool rawEnded = false;        // the raw input said it had nothing more
  bool betweenMembers = false;  // the last member ended; another may follow
  bool padding = false;         // zero bytes after the last member: only more may follow
  bool outOfMemory = false;     // the last -1 came from zlib finding no memory
  z_stream stream;
  size_t held;  // plain text: bytes read ahead that are still to be handed on
  // The first member's header, once inflate has read it (header.done == 1):
  // its name and comment end in a zero, cut to fit where they are longer.
  gz_header header;
  unsigned char headerName[1024];
  unsigned char headerComment[1024];
  unsigned char in[64 * 1024];
};

// Reads the first bytes of `source` to tell a gzip stream from plain text;
// false when they cannot be read.
bool startGzipReader(GzipReader* reader, ReadFunction read, void* source);

// A ReadFunction over a started GzipReader: the text, 0 at its end, or -1 for
// a read error and for a stream that is corrupt, truncated or followed by
// anything but another member. Zero bytes after the last member, to the end
// of the input, are padding, as gzip reads them.
std::ptrdiff_t readGzip(void* reader, char* buffer, size_t capacity);

// Releases what zlib holds for `reader`; the destructor does it too.
void endGzipReader(GzipReader* reader);

// The same reader for input that comes in pieces, handed over rather than
// read: startGzipPush begins a gzip stream (its magic is in the first
// piece); false when zlib cannot start, for want of memory.
bool startGzipPush(GzipReader* reader);

// Hands over the next `size` raw bytes (at most UINT_MAX), which must stay
// where they are until pullGzip returns 0 or -1.
void pushGzip(GzipReader* reader, const char* bytes, size_t size);

// Says that the raw input has ended.
void endGzipPush(GzipReader* reader);

// As readGzip, the text of the bytes handed over: 0 once they are used up
// (after endGzipPush, at the end of the text), -1 for a stream that is
// corrupt, cut or followed by anything but another member or padding.
std::ptrdiff_t pullGzip(GzipReader* reader, char* buffer, size_t capacity);

// Passes bytes on unchanged, or as one gzip stream when `compressed`. One
// writer serves one output after another (restartGzipWriter), keeping the
// compressor it set up; the destructor releases it.
struct GzipWriter {
  GzipWriter() {}
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  WriteFunction write = nullptr;
  void* sink = nullptr;
  bool compressed = false;
  bool deflating = false;  // `stream` is initialised
  bool failed = false;     // zlib or the sink refused; the stream is lost
  z_stream stream;
  gz_header header;  // what the stream's header says, when it is to say more
  unsigned char out[64 * 1024];
};

// Prepares `writer` to write to `sink`. With `keep`, a header read by a
// GzipReader that outlives the first write, the stream's header carries the
// same name, comment, modification time and system.
void startGzipWriter(GzipWriter* writer, WriteFunction write, void* sink, bool compressed,
                     const gz_header* keep = nullptr);

// As startGzipWriter, for a writer started before and not ended since: the
// compressor's state, costly to set up for each of many small files, is
// reset instead of made anew.
void restartGzipWriter(GzipWriter* writer, WriteFunction write, void* sink, bool compressed,
                       const gz_header* keep = nullptr);

// A WriteFunction over a started GzipWriter.
bool writeGzip(void* writer, const char* bytes, size_t length);

// Ends the gzip stream with its trailer, even when nothing was written;
// returns false if any write so far failed. Plain output needs no ending.
bool finishGzip(GzipWriter* writer);

// Releases what zlib holds for `writer`; the destructor does it too.
void endGzipWriter(GzipWriter* writer);
