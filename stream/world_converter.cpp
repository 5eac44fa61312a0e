// A world file as it lies on disk: the first two bytes tell text from gzip;
// text goes straight through a Converter, a gzip stream through the gzip
// reader's pushed form, the Converter and the gzip writer, which keeps the
// stream's name, comment, time and system as the command line does.
#include <cstring>
#include <memory>
#include <new>

#include "stream/gzip_stream.h"
#include "vrml_finalize/vrml_finalize.h"

namespace vrml_finalize {
namespace {

using Status = WorldConverter::Status;
using Form = WorldConverter::Form;

// zlib counts a piece in uInt: larger pieces are handed over in parts.
constexpr size_t kLargestPush = size_t{1} << 30;

Status statusOf(Converter::Status status) {
  switch (status) {
    case Converter::Status::kOk: return Status::kOk;
    case Converter::Status::kIllegalHeader: return Status::kIllegalHeader;
    case Converter::Status::kWriteFailed: return Status::kWriteFailed;
    case Converter::Status::kFinished: return Status::kFinished;
  }
  return Status::kWriteFailed;
}

bool appendToString(void* output, const char* bytes, size_t size) {
  static_cast<std::string*>(output)->append(bytes, size);
  return true;
}

// What a compressed world needs, made when the magic is found. Its buffers
// are left as they are until used.
struct Gzip {
  Gzip() {}
  GzipReader reader;
  GzipWriter writer;
  bool writing = false;  // `writer` is started
  char text[64 * 1024];
};

}  // namespace

struct WorldConverter::State {
  WriteFunction write;
  void* sink;
  Converter converter;
  Form form = Form::kPending;
  Status status = Status::kOk;
  bool finished = false;
  // The first byte, while the magic's second is still to come.
  char first = 0;
  bool holdsFirst = false;
  std::unique_ptr<Gzip> gzip;

  State(WriteFunction write, void* sink, Start start)
      : write(write), sink(sink), converter(writeOut, this, start) {}

  // The converter's output: to the sink as it is, or through the compressor.
  static bool writeOut(void* state, const char* bytes, size_t size);

  Status feedText(const char* bytes, size_t size);
  Status unpack(const char* bytes, size_t size);
  Status feed(const char* bytes, size_t size);
  Status finish();
};

bool WorldConverter::State::writeOut(void* state, const char* bytes, size_t size) {
  auto* world = static_cast<State*>(state);
  return world->gzip ? writeGzip(&world->gzip->writer, bytes, size)
                     : world->write(world->sink, bytes, size);
}

Status WorldConverter::State::feedText(const char* bytes, size_t size) {
  status = statusOf(converter.feed(bytes, size));
  return status;
}

Status WorldConverter::State::unpack(const char* bytes, size_t size) {
  GzipReader& reader = gzip->reader;
  do {
    const size_t part = size < kLargestPush ? size : kLargestPush;
    pushGzip(&reader, bytes, part);
    bytes += part;
    size -= part;
    for (;;) {
      const std::ptrdiff_t got = pullGzip(&reader, gzip->text, sizeof gzip->text);
      if (got < 0) {
        if (reader.outOfMemory) throw std::bad_alloc();
        status = Status::kDamaged;
        return status;
      }
      if (got == 0) break;
      // By the first text the stream's header is read, and the output
      // stream can be made to carry it. The compressor writes nothing
      // before it is given the converter's first byte.
      if (!gzip->writing) {
        startGzipWriter(&gzip->writer, write, sink, true, &reader.header);
        if (!gzip->writer.deflating) throw std::bad_alloc();
        gzip->writing = true;
      }
      if (feedText(gzip->text, static_cast<size_t>(got)) != Status::kOk) return status;
    }
  } while (size > 0);
  return status;
}

Status WorldConverter::State::feed(const char* bytes, size_t size) {
  if (form == Form::kPending && size > 0) {
    if (!holdsFirst) {
      first = *bytes++;
      holdsFirst = true;
      if (--size == 0) return status;
    }
    const char magic[2] = {first, *bytes++};
    --size;
    holdsFirst = false;
    if (std::memcmp(magic, kGzipMagic, sizeof magic) == 0) {
      auto made = std::make_unique<Gzip>();
      if (!startGzipPush(&made->reader)) throw std::bad_alloc();
      gzip = std::move(made);
      form = Form::kGzip;
      if (unpack(magic, sizeof magic) != Status::kOk) return status;
    } else {
      form = Form::kText;
      if (feedText(magic, sizeof magic) != Status::kOk) return status;
    }
  }
  if (form == Form::kText) return feedText(bytes, size);
  if (form == Form::kGzip && size > 0) return unpack(bytes, size);
  return status;
}

Status WorldConverter::State::finish() {
  if (form == Form::kPending) {
    // Fewer than two bytes: no gzip stream, and too short for a header.
    form = Form::kText;
    if (holdsFirst && feedText(&first, 1) != Status::kOk) return status;
  }
  if (form == Form::kGzip) {
    endGzipPush(&gzip->reader);
    if (pullGzip(&gzip->reader, gzip->text, sizeof gzip->text) != 0) {
      status = Status::kDamaged;
      return status;
    }
  }
  status = statusOf(converter.finish());
  if (status == Status::kOk && gzip && !finishGzip(&gzip->writer)) status = Status::kWriteFailed;
  return status;
}

WorldConverter::WorldConverter(WriteFunction write, void* sink, Start start)
    : state_(std::make_unique<State>(write, sink, start)) {}

WorldConverter::WorldConverter(std::string* output, Start start)
    : WorldConverter(appendToString, output, start) {}

WorldConverter::WorldConverter(WorldConverter&& other) noexcept = default;
WorldConverter& WorldConverter::operator=(WorldConverter&& other) noexcept = default;
WorldConverter::~WorldConverter() = default;

Status WorldConverter::feed(const char* bytes, size_t size) {
  if (state_->finished) return Status::kFinished;
  if (state_->status != Status::kOk) return state_->status;
  return state_->feed(bytes, size);
}

Status WorldConverter::finish() {
  if (state_->finished) return Status::kFinished;
  state_->finished = true;
  if (state_->status == Status::kOk) state_->finish();
  // zlib's memory goes as soon as the stream is done with.
  state_->gzip.reset();
  return state_->status;
}

WorldConverter::Form WorldConverter::form() const { return state_->form; }

Header WorldConverter::header() const { return state_->converter.header(); }

Report WorldConverter::report() const { return state_->converter.report(); }

}  // namespace vrml_finalize
