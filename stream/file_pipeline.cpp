#include "stream/file_pipeline.h"

namespace {

using vrml_finalize::Converter;
using vrml_finalize::Header;

// Between the converter and the caller's output: asks the caller where the
// text goes at the first converted byte, or after the piece that decided the
// first line when it wrote none.
struct Flow {
  PipelineEnds* ends;
  PipelineBuffers* buffers;
  const Converter* converter = nullptr;
  bool begun = false;
  PipelineTarget target;

  void begin() {
    begun = true;
    GzipReader& reader = buffers->reader;
    target = ends->begin(converter->header(), reader.compressed);
    if (target.step != PipelineStep::kConvert) return;
    // The compressor's state is kept from file to file: setting it up costs
    // more than compressing a small world.
    restartGzipWriter(&buffers->compressor, target.write, target.sink,
                      reader.compressed && !target.uncompressed, &reader.header);
    startByteWriter(&buffers->writer, writeGzip, &buffers->compressor);
  }
};

bool writeFlow(void* state, const char* bytes, size_t size) {
  auto* flow = static_cast<Flow*>(state);
  if (!flow->begun) flow->begin();
  if (flow->target.step != PipelineStep::kConvert) return false;
  writeBytes(&flow->buffers->writer, bytes, size);
  return !flow->buffers->writer.failed;
}

// The caller's input, its bytes counted as they are read.
struct CountedSource {
  ReadFunction read;
  void* source;
  std::atomic<uint64_t>* count;
};

ssize_t readCounted(void* state, char* buffer, size_t capacity) {
  auto* counted = static_cast<CountedSource*>(state);
  const ssize_t got = counted->read(counted->source, buffer, capacity);
  if (got > 0) counted->count->fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
  return got;
}

// Ends what the reader started with zlib, on every way out.
struct ReaderEnd {
  GzipReader* reader;
  ~ReaderEnd() { endGzipReader(reader); }
};

}  // namespace

PipelineOutcome convertFile(ReadFunction read, void* source, PipelineEnds* ends,
                            PipelineBuffers* buffers) {
  PipelineOutcome outcome;
  GzipReader& reader = buffers->reader;
  const ReaderEnd readerEnd{&reader};
  buffers->bytesRead.store(0, std::memory_order_relaxed);
  CountedSource counted{read, source, &buffers->bytesRead};
  if (!startGzipReader(&reader, readCounted, &counted)) return outcome;
  outcome.compressed = reader.compressed;
  ends->opened(reader.compressed);

  Flow flow{ends, buffers, nullptr, false, {}};
  uint64_t textRead = 0;
  buffers->textRead.store(0, std::memory_order_relaxed);
  Converter converter(writeFlow, &flow);
  flow.converter = &converter;
  for (;;) {
    const ssize_t got = readGzip(&reader, buffers->text, buffers->readSize);
    if (got < 0) {
      outcome.header = converter.header();
      return outcome;
    }
    const size_t size = static_cast<size_t>(got);
    textRead += size;
    buffers->textRead.store(textRead, std::memory_order_relaxed);
    ends->readText(buffers->text, size);
    const Converter::Status status =
        size == 0 ? converter.finish() : converter.feed(buffers->text, size);
    outcome.header = converter.header();
    // An illegal first line writes nothing; the caller hears of it all the same.
    if (!flow.begun && outcome.header != Header::kPending) flow.begin();
    if (flow.begun && flow.target.step == PipelineStep::kReadToEnd) {
      for (ssize_t more = size; more > 0;) {
        more = readGzip(&reader, buffers->text, buffers->readSize);
        if (more < 0) return outcome;
      }
      outcome.end = PipelineEnd::kStopped;
      return outcome;
    }
    if (flow.begun && flow.target.step == PipelineStep::kStop) {
      outcome.end = PipelineEnd::kStopped;
      return outcome;
    }
    if (status == Converter::Status::kWriteFailed) {
      outcome.end = PipelineEnd::kWriteFailed;
      return outcome;
    }
    if (size == 0) break;
  }

  outcome.textEnded = true;
  outcome.report = converter.report();
  const bool handedOn = flushBytes(&buffers->writer) && finishGzip(&buffers->compressor);
  outcome.end = handedOn ? PipelineEnd::kConverted : PipelineEnd::kWriteFailed;
  return outcome;
}
