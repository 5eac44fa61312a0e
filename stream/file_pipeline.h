// One file's way through the conversion, whatever the form of the run: the
// raw input, the gzip reader when it is compressed, the converter, the gzip
// writer that keeps the stream's name, comment, time and system, and the
// output. The caller opens both ends; once the first line has told what the
// text is, it says whether the text goes on, and where.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/byte_writer.h"
#include "stream/gzip_stream.h"
#include "stream/streams.h"
#include "vrml_finalize/vrml_finalize.h"

// The buffers of one conversion, used for one file after another: memory
// does not grow with the number or the size of the files, and only the
// part of a buffer that a file needs is ever touched. The compressor, once
// started, stays so: setting it up costs more than a small world.
struct PipelineBuffers {
  PipelineBuffers() {
    reader.inflating = false;
    compressor.deflating = false;
    compressor.failed = false;
    startByteWriter(&writer, nullptr, nullptr);
    textRead.store(0, std::memory_order_relaxed);
    bytesRead.store(0, std::memory_order_relaxed);
  }
  // Releases what zlib holds for the compressor (and a reader left open).
  ~PipelineBuffers() {
    endGzipWriter(&compressor);
    endGzipReader(&reader);
  }
  PipelineBuffers(const PipelineBuffers&) = delete;
  PipelineBuffers& operator=(const PipelineBuffers&) = delete;

  GzipReader reader;
  GzipWriter compressor;
  ByteWriter writer;
  // As large as the one-text form reads best in (fewer, larger reads of a
  // big world cost less of the system's time); `readSize` of it is used, a
  // quarter by default, so that many files at once hold less each.
  char text[512 * 1024];
  size_t readSize = sizeof text / 4;
  // Text read so far of the file under way, for a progress line on another
  // thread; and the file's own bytes read, compressed where it is, against
  // its size.
  std::atomic<uint64_t> textRead;
  std::atomic<uint64_t> bytesRead;
};

// What happens to the text once its first line is known.
enum class PipelineStep {
  kConvert,    // converted into `write`
  kStop,       // read no further
  kReadToEnd,  // nothing written, but read to its end, so that a damaged
               // gzip stream shows
};

struct PipelineTarget {
  PipelineStep step = PipelineStep::kStop;
  WriteFunction write = nullptr;
  void* sink = nullptr;
  // The converted text itself even when the input was compressed (a diff
  // shows text); otherwise it is compressed as the input was.
  bool uncompressed = false;
};

// The caller's side of one file.
class PipelineEnds {
 public:
  virtual ~PipelineEnds() = default;

  // Called once, when the first line says what the text is (kIllegal
  // included; never kPending), before any converted byte is written.
  virtual PipelineTarget begin(vrml_finalize::Header header, bool compressed) = 0;

  // Called once the input's first bytes have told whether it is compressed,
  // before any text is read.
  virtual void opened(bool /*compressed*/) {}

  // Every piece of the input's text as it is read, before it is converted.
  virtual void readText(const char* /*bytes*/, size_t /*size*/) {}
};

enum class PipelineEnd {
  kConverted,    // the whole text is in the output
  kStopped,      // begin said kStop or kReadToEnd, and the input read well so far
  kReadFailed,   // the input could not be read, or its gzip stream is damaged,
                 // cut or followed by anything but another member or padding
  kWriteFailed,  // the output refused bytes
};

struct PipelineOutcome {
  PipelineEnd end = PipelineEnd::kReadFailed;
  vrml_finalize::Header header = vrml_finalize::Header::kPending;
  bool compressed = false;
  // kWriteFailed: the whole text was read and converted, and only handing
  // on the last buffered bytes failed.
  bool textEnded = false;
  // kConverted and a late kWriteFailed: what was renamed.
  vrml_finalize::Report report;
};

// Converts the text that `read(source, ...)` gives as `ends` says, with
// `buffers`. The output is not ended here beyond its last bytes: the
// caller delivers it or drops it.
PipelineOutcome convertFile(ReadFunction read, void* source, PipelineEnds* ends,
                            PipelineBuffers* buffers);
