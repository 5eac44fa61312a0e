#include "driver/run.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "driver/command_line.h"
#include "driver/gzip_stream.h"
#include "driver/header.h"
#include "driver/platform.h"
#include "rewrite/line_loop.h"
#include "rewrite/rename_rules.h"
#include "rewrite/report.h"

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
  ChunkReader input;
  ByteWriter spool;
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

[[noreturn]] void failOutputWrite() {
  if (run.outputPath == nullptr) fail("Cannot write standard output\n");
  fail("Cannot write file %s\n", run.outputPath);
}

}  // namespace

void runProgram(int argc, char** argv) {
  const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "vrml-finalize";
  const CommandLine commandLine = parseCommandLine(argc, argv);
  if (commandLine.usage) printUsage(programName);
  platform::startProcess();
  run.inputPath = commandLine.inputPath;
  run.outputPath = commandLine.outputPath;

  if (run.inputPath != nullptr && !run.inputFile.open(run.inputPath)) {
    fail("Cannot open file %s for reading\n", run.inputPath);
  }
  if (!run.output.open(run.outputPath)) {
    fail("Cannot open temp file.  Are you out of disk space?\n");
  }
  if (!startGzipReader(&run.gzipInput, platform::Input::read, &run.inputFile)) failRead();
  startChunkReader(&run.input, readGzip, &run.gzipInput);
  // A compressed world is written back compressed.
  startGzipWriter(&run.gzipSpool, platform::Output::write, &run.output,
                  run.gzipInput.compressed);
  startByteWriter(&run.spool, writeGzip, &run.gzipSpool);

  switch (convertHeader(&run.input, &run.spool, programName)) {
    case HeaderStatus::kIllegal:
      fail("Illegal Vrml 2.0 Draft 2: line %d\n", 1);
    case HeaderStatus::kReadError:
      failRead();
    case HeaderStatus::kAccepted:
      break;
  }
  resetCounts();
  switch (convertLines(&run.input, &run.spool)) {
    case ConvertStatus::kReadError:
      failRead();
    case ConvertStatus::kWriteError:
      failSpoolWrite();
    case ConvertStatus::kDone:
      break;
  }
  if (commandLine.verbose) reportReplacements(stderr);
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
