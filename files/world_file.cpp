#include "files/world_file.h"

#include <memory>
#include <string>

#include "platform/platform.h"
#include "files/unified_diff.h"

namespace {

using vrml_finalize::Converter;
using vrml_finalize::Header;

// Where the converted text goes: held in memory until the header line says
// that the file is a draft world, then to the spool; or to the diff.
struct Sink {
  std::string held;
  ByteWriter* writer = nullptr;
  UnifiedDiff* diff = nullptr;
};

bool writeConverted(void* sink, const char* bytes, size_t size) {
  auto* to = static_cast<Sink*>(sink);
  if (to->diff != nullptr) {
    to->diff->addNew(bytes, size);
  } else if (to->writer == nullptr) {
    to->held.append(bytes, size);
  } else {
    writeBytes(to->writer, bytes, size);
    return !to->writer->failed;
  }
  return true;
}

FileOutcome failed(const std::string& reason) {
  FileOutcome outcome;
  outcome.verdict = Verdict::kFailed;
  outcome.message = reason;
  return outcome;
}

// The system's text for `error`, or `otherwise` when the failure left none
// (zlib, not the system, refused).
FileOutcome failedWith(int error, const char* otherwise) {
  return failed(error != 0 ? platform::errorText(error) : otherwise);
}

FileOutcome settled(Verdict verdict) {
  FileOutcome outcome;
  outcome.verdict = verdict;
  return outcome;
}

// Ends what the reader started with zlib, on every way out.
struct ReaderEnd {
  GzipReader* reader;
  ~ReaderEnd() { endGzipReader(reader); }
};

}  // namespace

FileOutcome workOnFile(const FoundFile& file, Task task, Workspace* space) {
  if (file.error != 0) return failedWith(file.error, "cannot be read");
  if (file.problem != nullptr) return failed(file.problem);
  platform::Input input;  // standard input for "-"
  platform::pauseForTest("walk");
  if (file.folder != nullptr && !input.open(*file.folder, file.name, file.identity)) {
    return failedWith(input.error(), "cannot be opened");
  }
  platform::pauseForTest("open");
  if (!startGzipReader(&space->reader, platform::Input::read, &input)) {
    endGzipReader(&space->reader);
    return failedWith(input.error(), "cannot be read");
  }
  const ReaderEnd readerEnd{&space->reader};

  // Never delivered unless the whole conversion is in it: on any way out
  // before that, the file stays as it was and the spool goes.
  platform::Output output;
  Sink sink;
  std::unique_ptr<UnifiedDiff> diff;
  if (task == Task::kDiff) {
    diff = std::make_unique<UnifiedDiff>(file.path, input.modifiedLabel(),
                                         space->reader.compressed);
    sink.diff = diff.get();
  }
  Converter converter(writeConverted, &sink);
  bool draft = false;
  for (;;) {
    const ssize_t got = readGzip(&space->reader, space->text, sizeof space->text);
    if (got < 0) return failedWith(input.error(), "damaged or cut gzip stream");
    const size_t size = static_cast<size_t>(got);
    if (task == Task::kDiff) diff->addOld(space->text, size);
    const Converter::Status status =
        size == 0 ? converter.finish() : converter.feed(space->text, size);
    if (!draft) {
      switch (converter.header()) {
        case Header::kPending:
          break;
        case Header::kFinal:
          return settled(Verdict::kFinal);
        case Header::kIllegal:
          if (file.named) return failed("not a VRML 2.0 world");
          return settled(Verdict::kNotDraft);
        case Header::kDraft:
          draft = true;
          if (task == Task::kCheck) return settled(Verdict::kConverted);
          if (task == Task::kDiff) break;
          if (file.folder == nullptr) return failed("cannot replace standard input");
          if (!output.openBeside(file.folder, file.name, input)) {
            return failedWith(output.error(), "no spool");
          }
          // The compressor's state is kept from file to file: setting it up
          // costs more than compressing a small world.
          restartGzipWriter(&space->compressor, platform::Output::write, &output,
                            space->reader.compressed, &space->reader.header);
          startByteWriter(&space->writer, writeGzip, &space->compressor);
          sink.writer = &space->writer;
          writeBytes(&space->writer, sink.held.data(), sink.held.size());
          sink.held.clear();
          if (space->writer.failed) return failedWith(output.error(), "cannot write");
          break;
      }
    }
    if (status == Converter::Status::kWriteFailed) return failedWith(output.error(), "cannot write");
    if (size == 0) break;
  }

  FileOutcome outcome = settled(Verdict::kConverted);
  outcome.report = converter.report();
  if (task == Task::kDiff) {
    outcome.diff = diff->finish();
    if (outcome.diff.error != 0) {
      return failed("cannot keep its diff: " + platform::errorText(outcome.diff.error));
    }
    return outcome;
  }
  if (!flushBytes(&space->writer) || !finishGzip(&space->compressor)) {
    return failedWith(output.error(), "cannot write");
  }
  // Only with the input read and closed does the file change.
  input.close();
  if (output.deliver() != platform::OutputStatus::kDone) {
    return failedWith(output.error(), "cannot be replaced");
  }
  outcome.note = output.note();
  outcome.converted = output.delivered();
  return outcome;
}
