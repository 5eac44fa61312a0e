#include "cli/run.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "files/many_files.h"
#include "cli/command_line.h"
#include "stream/gzip_stream.h"
#include "platform/platform.h"
#include "stream/byte_writer.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

// The run's process-wide state. Files are closed by the process exit, and
// a spool that has a name is removed by it.
struct RunState {
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
  platform::Input inputFile;
  platform::Output output;
  GzipReader gzipInput;  // plain text, or the text inside a gzip stream
  GzipWriter gzipSpool;  // compresses into the spool when the input was compressed
  ByteWriter spool;
  char block[512 * 1024];  // input handed to the conversion
};

RunState run;

[[noreturn]] void fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::exit(-1);
}

[[noreturn]] void failRead() {
  if (run.inputPath == nullptr) fail("Cannot read standard input\n");
  fail("Cannot read file %s\n", run.inputPath);
}

[[noreturn]] void failSpoolWrite() {
  fail("Cannot write temp file.  Are you out of disk space?\n");
}

// Buffers converted text on its way into the spool; the buffer notes a
// refused write for the check after the last byte.
bool writeSpool(void* spool, const char* bytes, size_t length) {
  auto* writer = static_cast<ByteWriter*>(spool);
  writeBytes(writer, bytes, length);
  return !writer->failed;
}

[[noreturn]] void failOutputWrite() {
  if (run.outputPath == nullptr) fail("Cannot write standard output\n");
  fail("Cannot write file %s\n", run.outputPath);
}

}  // namespace

void runProgram(int argc, char** argv) {
  const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "vrml-finalize";
  // First, so that even the usage lines pass unchanged (Windows: no CR added).
  platform::startProcess();
  const CommandLine commandLine = parseCommandLine(argc, argv);
  switch (commandLine.mode) {
    case Mode::kUsage:
      printUsage(programName, commandLine.problem);
    case Mode::kHelp:
      printHelp(programName);
    case Mode::kVersion:
      printVersion();
    case Mode::kInPlace:
    case Mode::kCheck:
    case Mode::kDiff: {
      ManyFilesRun many;
      many.task = commandLine.mode == Mode::kCheck  ? Task::kCheck
                  : commandLine.mode == Mode::kDiff ? Task::kDiff
                                                    : Task::kConvert;
      many.verbose = commandLine.verbose;
      many.jobs = commandLine.jobs;
      many.paths = commandLine.paths;
      runManyFiles(many, programName);
    }
    case Mode::kOneText:
      break;
  }
  run.inputPath = commandLine.inputPath;
  run.outputPath = commandLine.outputPath;

  if (run.inputPath != nullptr && !run.inputFile.open(run.inputPath)) {
    fail("Cannot open file %s for reading\n", run.inputPath);
  }
  if (!run.output.open(run.outputPath)) {
    fail("Cannot open temp file.  Are you out of disk space?\n");
  }
  if (!startGzipReader(&run.gzipInput, platform::Input::read, &run.inputFile)) failRead();
  // A compressed world is written back compressed.
  startGzipWriter(&run.gzipSpool, platform::Output::write, &run.output,
                  run.gzipInput.compressed);
  startByteWriter(&run.spool, writeGzip, &run.gzipSpool);

  vrml_finalize::Converter converter(writeSpool, &run.spool);
  bool warned = false;
  for (;;) {
    const ssize_t got = readGzip(&run.gzipInput, run.block, sizeof run.block);
    if (got < 0) failRead();
    const auto status = got == 0 ? converter.finish() : converter.feed(run.block, size_t(got));
    if (converter.header() == vrml_finalize::Header::kFinal && !warned) {
      std::fprintf(stderr,
                   "%s: Warning: file has final draft header.\n"
                   "Proceeding with conversion anyway.\n",
                   programName);
      warned = true;
    }
    if (status == vrml_finalize::Converter::Status::kIllegalHeader) {
      fail("Illegal Vrml 2.0 Draft 2: line %d\n", 1);
    }
    if (status == vrml_finalize::Converter::Status::kWriteFailed) failSpoolWrite();
    if (got == 0) break;
  }
  if (commandLine.verbose) std::fputs(converter.report().text().c_str(), stderr);
  run.inputFile.close();
  if (!flushBytes(&run.spool) || !finishGzip(&run.gzipSpool)) failSpoolWrite();

  // Only now, with the input read and closed, may the output change.
  switch (run.output.deliver()) {
    case platform::OutputStatus::kOpenError:
      fail("Cannot open file %s for writing\n", run.outputPath);
    case platform::OutputStatus::kWriteError:
      failOutputWrite();
    case platform::OutputStatus::kDone:
      break;
  }
  std::exit(0);
}
