#include "driver/world_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "driver/file_io.h"
#include "driver/output.h"
#include "driver/signals.h"
#include "driver/unified_diff.h"

namespace {

using vrml_finalize::Converter;
using vrml_finalize::Header;

// The input descriptor, with the errno of a read that failed: a gzip stream
// can also fail with no error of the system's, when it is damaged.
struct Source {
  int fd = -1;
  int error = 0;
};

ssize_t readSource(void* source, char* buffer, size_t capacity) {
  auto* input = static_cast<Source*>(source);
  const ssize_t got = readDescriptor(&input->fd, buffer, capacity);
  if (got < 0) input->error = errno;
  return got;
}

// Where the converted text goes: held in memory until the header line says
// that the file is a draft world, then to the spool; or to the diff.
struct Sink {
  std::string held;
  ByteWriter* writer = nullptr;
  UnifiedDiff* diff = nullptr;
  int error = 0;  // errno of the write that failed
};

bool writeConverted(void* sink, const char* bytes, size_t size) {
  auto* to = static_cast<Sink*>(sink);
  if (to->diff != nullptr) {
    to->diff->addNew(bytes, size);
  } else if (to->writer == nullptr) {
    to->held.append(bytes, size);
  } else {
    writeBytes(to->writer, bytes, size);
    if (to->writer->failed) to->error = errno;
    return !to->writer->failed;
  }
  return true;
}

// The system's text for `error`, from a buffer of this call's own: files
// fail on several threads at once. A failure that left no errno is an I/O error.
std::string errorText(int error) {
  char buffer[256];
  return strerror_r(error != 0 ? error : EIO, buffer, sizeof buffer);
}

FileOutcome failed(const std::string& reason) {
  FileOutcome outcome;
  outcome.verdict = Verdict::kFailed;
  outcome.message = reason;
  return outcome;
}

FileOutcome failedWith(int error) { return failed(errorText(error)); }

FileOutcome settled(Verdict verdict) {
  FileOutcome outcome;
  outcome.verdict = verdict;
  return outcome;
}

// What one file holds open while it is worked on, released on every way out.
struct OpenFile {
  Workspace* space;
  OutputLock* lock;
  Source source;
  bool closeInput = false;
  bool reading = false;
  int spoolFd = -1;  // from openSpool, until it is delivered
  OutputPlan plan;
  std::unique_lock<std::mutex> locked;

  OpenFile(Workspace* workspace, OutputLock* outputLock)
      : space(workspace), lock(outputLock), locked(outputLock->mutex, std::defer_lock) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (reading) endGzipReader(&space->reader);
    if (closeInput) close(source.fd);
    if (spoolFd >= 0) {
      // An unnamed spool goes with its descriptor; a named one is the
      // leftover, and its file still holds the lock.
      close(spoolFd);
      if (locked.owns_lock()) removeLeftover();
    }
  }
};

// Opens the file and checks that it is one; an empty string, or the reason.
std::string openInput(const FoundFile& file, OpenFile* open_) {
  if (file.path == "-") {
    open_->source.fd = STDIN_FILENO;
    return "";
  }
  // Links are followed only where the user named one; and what was a file
  // when it was found is made sure of, rather than waited on if it changed.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (file.named ? 0 : O_NOFOLLOW);
  open_->source.fd = open(file.path.c_str(), flags);
  if (open_->source.fd < 0) return errorText(errno);
  open_->closeInput = true;
  struct stat status;
  if (fstat(open_->source.fd, &status) != 0) return errorText(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  return "";
}

// Creates the spool beside the file and starts writing into it what the
// conversion has made so far; an empty string, or the reason.
std::string startSpool(const FoundFile& file, OpenFile* open_, Sink* sink) {
  Workspace* space = open_->space;
  open_->locked.lock();
  open_->spoolFd = openSpool(&open_->plan, file.path.c_str());
  if (open_->spoolFd < 0) return errorText(errno);
  // A spool with a name is the one leftover signals remove: no other file
  // may make one until it is delivered.
  if (leftover() == nullptr) open_->locked.unlock();
  // The compressor's state is kept from file to file: setting it up costs
  // more than compressing a small world.
  restartGzipWriter(&space->compressor, writeDescriptor, &open_->spoolFd,
                    space->reader.compressed, &space->reader.header);
  startByteWriter(&space->writer, writeGzip, &space->compressor);
  sink->writer = &space->writer;
  writeBytes(&space->writer, sink->held.data(), sink->held.size());
  sink->held.clear();
  if (space->writer.failed) return errorText(errno);
  return "";
}

}  // namespace

FileOutcome workOnFile(const FoundFile& file, Task task, Workspace* space, OutputLock* lock) {
  if (file.error != 0) return failedWith(file.error);
  if (file.problem != nullptr) return failed(file.problem);
  OpenFile open_(space, lock);
  std::string problem = openInput(file, &open_);
  if (!problem.empty()) return failed(problem);
  if (!startGzipReader(&space->reader, readSource, &open_.source)) {
    return failedWith(open_.source.error);
  }
  open_.reading = true;

  Sink sink;
  UnifiedDiff diff(file.path);
  if (task == Task::kDiff) sink.diff = &diff;
  Converter converter(writeConverted, &sink);
  bool draft = false;
  for (;;) {
    const ssize_t got = readGzip(&space->reader, space->text, sizeof space->text);
    if (got < 0) {
      if (open_.source.error != 0) return failedWith(open_.source.error);
      return failed("damaged or cut gzip stream");
    }
    const size_t size = static_cast<size_t>(got);
    if (task == Task::kDiff) diff.addOld(space->text, size);
    const Converter::Status status = size == 0 ? converter.finish() : converter.feed(space->text, size);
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
          if (task == Task::kConvert) problem = startSpool(file, &open_, &sink);
          if (!problem.empty()) return failed(problem);
          break;
      }
    }
    if (status == Converter::Status::kWriteFailed) return failedWith(sink.error);
    if (size == 0) break;
  }

  FileOutcome outcome = settled(Verdict::kConverted);
  outcome.replacements = converter.replacements();
  if (task == Task::kDiff) {
    outcome.diff = diff.finish();
    return outcome;
  }
  if (!flushBytes(&space->writer) || !finishGzip(&space->compressor)) return failedWith(errno);
  // Only with the input read and closed does the file change.
  open_.closeInput = false;
  close(open_.source.fd);
  if (!open_.locked.owns_lock()) open_.locked.lock();
  const int spoolFd = open_.spoolFd;
  open_.spoolFd = -1;
  if (deliverOutput(&open_.plan, spoolFd) != OutputStatus::kDone) return failedWith(errno);
  return outcome;
}
