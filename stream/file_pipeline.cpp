#include "stream/file_pipeline.h"

#include <algorithm>

namespace {

using vrml_finalize::Converter;
using vrml_finalize::Header;

// The output of the converter that only tells the header: it refuses the
// first byte, so that the converter stops as soon as it knows, having done
// no more.
bool refuseBytes(void*, const char*, size_t) { return false; }

// The converter's output: the buffered writer before the compressor.
bool writeBuffered(void* writer, const char* bytes, size_t size) {
  auto* buffered = static_cast<ByteWriter*>(writer);
  writeBytes(buffered, bytes, size);
  return !buffered->failed;
}

}  // namespace

FileText::FileText(ReadFunction read, void* source, Workspace* space, vrml_finalize::Start start)
    : read_(read), source_(source), space_(space), start_(start) {}

FileText::~FileText() { endGzipReader(&space_->reader); }

// The caller's input, its bytes counted as they are read.
std::ptrdiff_t FileText::readCounted(void* text, char* buffer, size_t capacity) {
  auto* file = static_cast<FileText*>(text);
  const std::ptrdiff_t got = file->read_(file->source_, buffer, capacity);
  if (got > 0) {
    file->space_->bytesRead.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
  }
  return got;
}

// The next piece of text, counted for the progress line.
std::ptrdiff_t FileText::readPiece(char* into, size_t capacity) {
  const std::ptrdiff_t got = readGzip(&space_->reader, into, capacity);
  if (got > 0) {
    textRead_ += static_cast<uint64_t>(got);
    space_->textRead.store(textRead_, std::memory_order_relaxed);
  }
  return got;
}

TextStart FileText::readHeader() {
  TextStart start;
  space_->bytesRead.store(0, std::memory_order_relaxed);
  space_->textRead.store(0, std::memory_order_relaxed);
  GzipReader& reader = space_->reader;
  if (!startGzipReader(&reader, readCounted, this)) return start;
  start.compressed = reader.compressed;
  // The judge's verdict is its header(): its sink refuses every byte, so
  // the status of its calls says nothing.
  Converter judge(refuseBytes, nullptr, start_);
  // Until the header is known the first line's bytes (after a mark) number
  // fewer than the mark's and the draft header's, so the buffer always has
  // room for the next piece.
  while (judge.header() == Header::kPending) {
    const size_t room = std::min(space_->readSize, sizeof space_->text - kept_);
    const std::ptrdiff_t got = readPiece(space_->text + kept_, room);
    if (got < 0) return start;
    if (got == 0) {
      ended_ = true;
      (void)judge.finish();
      break;
    }
    (void)judge.feed(space_->text + kept_, static_cast<size_t>(got));
    kept_ += static_cast<size_t>(got);
  }
  start.readable = true;
  start.header = judge.header();
  return start;
}

Conversion FileText::convertInto(const TextTarget& target) {
  Conversion conversion;
  const GzipReader& reader = space_->reader;
  // The compressor's state is kept from file to file: setting it up costs
  // more than compressing a small world.
  restartGzipWriter(&space_->compressor, target.write_, target.sink_,
                    reader.compressed && !target.uncompressed_, &reader.header);
  startByteWriter(&space_->writer, writeGzip, &space_->compressor);
  Converter converter(writeBuffered, &space_->writer, start_);
  size_t size = kept_;
  bool ended = ended_;
  for (;;) {
    if (target.see_ != nullptr && size > 0) target.see_(target.watcher_, space_->text, size);
    Converter::Status status =
        size > 0 ? converter.feed(space_->text, size) : Converter::Status::kOk;
    if (ended) status = converter.finish();
    if (status == Converter::Status::kWriteFailed) {
      conversion.end = ConversionEnd::kWriteFailed;
      return conversion;
    }
    if (ended) break;
    const std::ptrdiff_t got = readPiece(space_->text, space_->readSize);
    if (got < 0) return conversion;
    size = static_cast<size_t>(got);
    ended = got == 0;
  }
  conversion.textEnded = true;
  conversion.report = converter.report();
  const bool handedOn = flushBytes(&space_->writer) && finishGzip(&space_->compressor);
  conversion.end = handedOn ? ConversionEnd::kConverted : ConversionEnd::kWriteFailed;
  return conversion;
}

bool FileText::readToEnd() {
  for (std::ptrdiff_t got = ended_ ? 0 : 1; got > 0;) {
    got = readGzip(&space_->reader, space_->text, space_->readSize);
    if (got < 0) return false;
  }
  return true;
}
