// One file's way through the conversion, whatever the form of the run: the
// raw input, the gzip reader when it is compressed, the converter, the gzip
// writer that keeps the stream's name, comment, time and system, and the
// output. The caller reads the header first, which also tells whether the
// text is compressed; it then chooses where the text goes, opens that
// output itself, and converts the text into it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "stream/byte_writer.h"
#include "stream/gzip_stream.h"
#include "stream/streams.h"
#include "vrml_finalize/vrml_finalize.h"

// The buffers of one conversion, used for one file after another: memory
// does not grow with the number or the size of the files, and only the
// part of a buffer that a file needs is ever touched. The compressor, once
// started, stays so: setting it up costs more than a small world.
struct Workspace {
  // Written out, not `= default`: a defaulted constructor would make
  // `std::make_unique<Workspace>()` zero all 512 KiB of `text` for every
  // worker, where this one leaves its pages untouched until a text needs them.
  Workspace() {}
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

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
  std::atomic<uint64_t> textRead{0};
  std::atomic<uint64_t> bytesRead{0};
};

// What the first line of a text said.
struct TextStart {
  bool readable = false;  // false: the input could not be read, or its gzip
                          // stream is damaged before the first line ended
  bool compressed = false;
  // Never kPending when readable: a text that ends early is kIllegal.
  vrml_finalize::Header header = vrml_finalize::Header::kPending;
};

// Where converted text goes: a sink of any type with a member
// `bool write(const char* bytes, size_t size)` (false: it takes no more).
// The call is made here from the sink's own type, so that no function is
// ever handed another type's object.
class TextTarget {
 public:
  template <typename Sink>
  explicit TextTarget(Sink* sink) : write_(&writeThrough<Sink>), sink_(sink) {}

  // The converted text itself even when the input was compressed (a diff
  // shows text); otherwise it is compressed as the input was.
  TextTarget& uncompressed() {
    uncompressed_ = true;
    return *this;
  }

  // `watcher` sees, through its member `void see(const char* bytes, size_t
  // size)`, every piece of the input's text before it is converted, from
  // the first byte on (a diff's old side).
  template <typename Watcher>
  TextTarget& watchedBy(Watcher* watcher) {
    see_ = &seeThrough<Watcher>;
    watcher_ = watcher;
    return *this;
  }

 private:
  friend class FileText;

  template <typename Sink>
  static bool writeThrough(void* sink, const char* bytes, size_t size) {
    return static_cast<Sink*>(sink)->write(bytes, size);
  }
  template <typename Watcher>
  static void seeThrough(void* watcher, const char* bytes, size_t size) {
    static_cast<Watcher*>(watcher)->see(bytes, size);
  }

  WriteFunction write_;
  void* sink_;
  bool uncompressed_ = false;
  void (*see_)(void* watcher, const char* bytes, size_t size) = nullptr;
  void* watcher_ = nullptr;
};

enum class ConversionEnd {
  kConverted,    // the whole text is in the output
  kReadFailed,   // the input could not be read, or its gzip stream is damaged,
                 // cut or followed by anything but another member or padding
  kWriteFailed,  // the output refused bytes
};

struct Conversion {
  ConversionEnd end = ConversionEnd::kReadFailed;
  // kWriteFailed: the whole text was read and converted, and only handing
  // on the last buffered bytes failed.
  bool textEnded = false;
  // kConverted and a late kWriteFailed: what was renamed.
  vrml_finalize::Report report;
};

// The text of one input, read once, with the buffers of `space`: first as
// far as its first line tells what it is, then on into an output or to its
// end. What zlib holds for the input is released when it goes.
class FileText {
 public:
  // Reads `source`, of any type with a member `std::ptrdiff_t read(char*
  // buffer, size_t capacity)` (bytes read, 0 at the end, -1 on an error),
  // through a call made here from its own type. `start`: where the header
  // may stand (the many-file forms let a byte-order mark stand before it).
  template <typename Source>
  FileText(Source* source, Workspace* space,
           vrml_finalize::Start start = vrml_finalize::Start::kHeaderFirst)
      : FileText(&readThrough<Source>, source, space, start) {}
  ~FileText();
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // Reads until the first line tells the header, and keeps what it read for
  // convertInto; nothing is converted or written. Call once, first.
  TextStart readHeader();

  // The text read so far: at least the first line's first bytes.
  const char* keptText() const { return space_->text; }
  size_t keptSize() const { return kept_; }

  // After a readable header: converts the text, the kept bytes first, into
  // `target`. The output is not ended here beyond its last bytes: the caller
  // delivers it or drops it.
  Conversion convertInto(const TextTarget& target);

  // After a readable header: reads the rest without converting it, so that
  // a damaged gzip stream shows; false when the input fails.
  bool readToEnd();

 private:
  FileText(ReadFunction read, void* source, Workspace* space, vrml_finalize::Start start);
  template <typename Source>
  static std::ptrdiff_t readThrough(void* source, char* buffer, size_t capacity) {
    return static_cast<Source*>(source)->read(buffer, capacity);
  }
  std::ptrdiff_t readPiece(char* into, size_t capacity);
  static std::ptrdiff_t readCounted(void* text, char* buffer, size_t capacity);

  ReadFunction read_;
  void* source_;
  Workspace* space_;
  vrml_finalize::Start start_;
  size_t kept_ = 0;
  bool ended_ = false;  // the text ended while the header was read
  uint64_t textRead_ = 0;
};
