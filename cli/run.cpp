#include "cli/run.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "files/many_files.h"
#include "files/show/shown_name.h"
#include "platform/platform.h"
#include "stream/file_pipeline.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

int fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  return kOneTextFailed;
}

// What an existing OUTFILE says about the run that would replace it. A
// shell glob over two files gives a command line of exactly two paths, so
// the second is written only where it is plainly meant as the output.
enum class OutputFile {
  kWritable,     // missing, empty, not a regular file, INFILE itself, or an earlier output
  kDraftWorld,   // a draft world of its own
  kOtherFile,    // anything but a world of the final standard: VRML 1.0, no VRML at all
  kFinalWorld,   // a final world, and INFILE is final too: one world would be copied over another
  kUnreadable,   // cannot be read, so cannot be told to be an earlier output
};

// A sink that, instead of writing, compares what it is given with
// the rest of a file, so that a conversion can tell whether it would leave
// that file's bytes as they are.
struct SameBytes {
  platform::Input* file;
  bool same = true;
  char buffer[64 * 1024];

  bool write(const char* bytes, size_t length) {
    while (length > 0) {
      const size_t want = length < sizeof buffer ? length : sizeof buffer;
      size_t got = 0;
      while (got < want) {
        const ssize_t read = file->read(buffer + got, want - got);
        if (read <= 0) break;
        got += static_cast<size_t>(read);
      }
      if (got < want || std::memcmp(buffer, bytes, want) != 0) {
        same = false;
        return false;  // stops the conversion: no need to read on
      }
      bytes += want;
      length -= want;
    }
    return true;
  }
};

// Writes converted bytes to the output and, while they still agree, hands
// them to `compared` too.
struct TeeToOutput {
  platform::Output* output;
  SameBytes* compared;

  bool write(const char* bytes, size_t size) {
    if (compared->same) compared->write(bytes, size);
    return platform::Output::write(output, bytes, size);
  }
};

// Whether the text of `inputPath` is read only once, so that the looks at
// OUTFILE cannot read it ahead: standard input (null), whatever it is, or a
// path that names no regular file.
bool readsOnce(const char* inputPath) {
  if (inputPath == nullptr) return true;
  platform::FileIdentity input;
  return platform::identify(inputPath, true, &input) ||
         input.kind != platform::FileKind::kRegular;
}

// Whether `path` is a regular file that holds something.
bool isFileWithText(const char* path) {
  platform::FileIdentity file;
  return !platform::identify(path, true, &file) && file.kind == platform::FileKind::kRegular &&
         file.size > 0;
}

// Whether converting the final world `inputPath` would give exactly the
// bytes `outputPath` holds; false whenever that cannot be told.
bool conversionLeavesBytes(const char* inputPath, const char* outputPath) {
  platform::Input input, output;
  if (input.open(inputPath) || output.open(outputPath)) return false;
  const auto space = std::make_unique<Workspace>();
  FileText text(&input, space.get());
  const TextStart start = text.readHeader();
  if (!start.readable || start.header == vrml_finalize::Header::kIllegal) return false;
  const auto sink = std::make_unique<SameBytes>();
  sink->file = &output;
  if (text.convertInto(TextTarget(sink.get())).end != ConversionEnd::kConverted) return false;
  char more;
  return sink->same && platform::Input::read(&output, &more, 1) == 0;
}

// What a text that can be read only once (standard input, a FIFO) came to,
// for the last look at an existing OUTFILE: its header, and whether its
// conversion gave exactly the bytes that OUTFILE held as it was written.
struct StreamSeen {
  vrml_finalize::Header header = vrml_finalize::Header::kPending;
  bool sameBytes = false;
};

// Looks at an existing OUTFILE, before the run and again right before its
// output is delivered, so that a file put under that name meanwhile is
// judged too. Only a regular file is read to decide, and only as far as its
// header (and, when both texts are final, as far as the conversion differs
// from it). An INFILE that is a regular file and would not convert fails
// by itself, with its own message; one that can be read only once
// (standard input, a FIFO) is not read here: before the run a final
// OUTFILE is taken for an earlier output, and at the last look `stream`
// tells what the text was.
OutputFile judgeOutputFile(const char* inputPath, const char* outputPath, Workspace* space,
                           const StreamSeen* stream = nullptr) {
  platform::FileIdentity output, input;
  if (platform::identify(outputPath, true, &output) ||
      output.kind != platform::FileKind::kRegular || output.size == 0) {
    return OutputFile::kWritable;
  }
  const bool inputKnown = inputPath != nullptr ? !platform::identify(inputPath, true, &input)
                                               : !platform::identifyStandardInput(&input);
  if (inputKnown && input.volume == output.volume && input.index == output.index) {
    return OutputFile::kWritable;
  }
  // A named input that is not there, or is a folder, fails by itself.
  if (inputPath != nullptr && (!inputKnown || input.kind == platform::FileKind::kFolder)) {
    return OutputFile::kWritable;
  }
  // Read no more than a header at a time, so that a stream damaged past it
  // still shows the header.
  space->readSize = vrml_finalize::kDraftHeader.size();
  const auto headerOf = [space](const char* path) {
    platform::Input file;
    if (file.open(path)) return TextStart{};
    FileText text(&file, space);
    return text.readHeader();
  };
  const bool inputReadTwice = inputPath != nullptr && inputKnown &&
                              input.kind == platform::FileKind::kRegular;
  TextStart in;
  if (inputReadTwice) {
    in = headerOf(inputPath);
    if (!in.readable || in.header == vrml_finalize::Header::kIllegal) return OutputFile::kWritable;
  }
  const TextStart out = headerOf(outputPath);
  if (!out.readable && out.header == vrml_finalize::Header::kPending) {
    // Not even opened, or not one byte read: nothing tells what it is.
    platform::Input file;
    if (file.open(outputPath)) return OutputFile::kUnreadable;
  }
  if (out.readable && out.header == vrml_finalize::Header::kDraft) return OutputFile::kDraftWorld;
  if (!out.readable || out.header != vrml_finalize::Header::kFinal) return OutputFile::kOtherFile;
  // A final world: an earlier output, unless the input is no draft to
  // give it (then this would only copy one world over another).
  if (!inputReadTwice) {
    const bool finalOverFinal = stream != nullptr &&
                                stream->header == vrml_finalize::Header::kFinal && !stream->sameBytes;
    return finalOverFinal ? OutputFile::kFinalWorld : OutputFile::kWritable;
  }
  if (in.header == vrml_finalize::Header::kDraft) return OutputFile::kWritable;
  return conversionLeavesBytes(inputPath, outputPath) ? OutputFile::kWritable
                                                      : OutputFile::kFinalWorld;
}

// The refusal of an OUTFILE that is a file of its own, after the usage
// lines; kOneTextFailed.
int refuseOutputFile(OutputFile verdict, const char* inputPath, const char* outputPath,
                     const char* programName) {
  printUsageLines(programName);
  const std::string output = shownName(outputPath);
  switch (verdict) {
    case OutputFile::kDraftWorld:
      std::fprintf(stderr, "%s: %s is a draft world of its own, which the output would overwrite;",
                   programName, output.c_str());
      break;
    case OutputFile::kFinalWorld:
      std::fprintf(stderr,
                   "%s: %s and %s are both final worlds, and the output would overwrite the second"
                   " with the first;",
                   programName,
                   inputPath != nullptr ? shownName(inputPath).c_str() : "standard input",
                   output.c_str());
      break;
    case OutputFile::kUnreadable:
      std::fprintf(stderr,
                   "%s: %s cannot be read to tell whether it is an earlier output, which the output"
                   " would overwrite;",
                   programName, output.c_str());
      break;
    default:
      std::fprintf(stderr,
                   "%s: %s is a file of its own, not an earlier output, which the output would"
                   " overwrite;",
                   programName, output.c_str());
      break;
  }
  std::fprintf(stderr, " to convert each file where it is, use '%s --in-place'\n", programName);
  return kOneTextFailed;
}

// The fixed messages below show a path as it was given, escaped where it
// holds what a terminal would obey.

// A folder named as the one text fails as any unreadable input does; a
// second line names the forms that take folders.
int inputFailed(const char* message, const char* inputPath, const char* programName) {
  std::fprintf(stderr, message, shownText(inputPath).c_str());
  platform::FileIdentity input;
  if (!platform::identify(inputPath, true, &input) && input.kind == platform::FileKind::kFolder) {
    std::fprintf(stderr,
                 "%s: %s is a folder; the forms that take folders are --in-place, -o OUT,"
                 " --check and --diff (see '%s --help')\n",
                 programName, shownName(inputPath).c_str(), programName);
  }
  return kOneTextFailed;
}

int readFailed(const char* inputPath, const char* programName) {
  if (inputPath == nullptr) return fail("Cannot read standard input\n");
  return inputFailed("Cannot read file %s\n", inputPath, programName);
}

// What the one-text form makes of the header: kOneTextFailed, with its
// message, for a text it does not convert; 0 for one it does. Every legal
// header converts, the final one with a warning.
int answerHeader(const TextStart& start, const char* inputPath, bool toTerminal,
                 const char* programName) {
  if (!start.readable) return readFailed(inputPath, programName);
  if (start.header == vrml_finalize::Header::kIllegal) {
    return fail("Illegal Vrml 2.0 Draft 2: line %d\n", 1);
  }
  if (start.compressed && toTerminal) {
    return fail("%s: compressed data not written to a terminal;"
                " name an output file or redirect standard output\n",
                programName);
  }
  if (start.header == vrml_finalize::Header::kFinal) {
    std::fprintf(stderr,
                 "%s: Warning: file has final draft header.\n"
                 "Proceeding with conversion anyway.\n",
                 programName);
  }
  return 0;
}

// Puts the whole converted text in place of OUTFILE, or out on standard output.
int deliverText(platform::Output* output, const char* outputPath, const char* programName) {
  switch (output->deliver()) {
    case platform::OutputStatus::kOpenError:
      std::fprintf(stderr, "Cannot open file %s for writing\n", shownText(outputPath).c_str());
      // The fixed text gives no reason: a second line does.
      if (output->error()) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, shownName(outputPath).c_str(),
                     platform::errorText(output->error()).c_str());
      }
      return kOneTextFailed;
    case platform::OutputStatus::kWriteError:
      if (outputPath == nullptr) return fail("Cannot write standard output\n");
      std::fprintf(stderr, "Cannot write file %s\n", shownText(outputPath).c_str());
      // A file put under the name during the run says so.
      if (output->error() == platform::Failure::kSwappedFile ||
          output->error() == platform::Failure::kChangedFile) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, shownName(outputPath).c_str(),
                     platform::errorText(output->error()).c_str());
      }
      return kOneTextFailed;
    case platform::OutputStatus::kDone:
      break;
  }
  return 0;
}

// Converts `text` into `output`. A text read only once is compared, as it
// is written, with an existing OUTFILE, so that the last look can tell a
// final world that would only be copied over another (stream->sameBytes).
Conversion convertComparing(FileText* text, platform::Output* output, const char* inputPath,
                            const char* outputPath, StreamSeen* stream) {
  const auto compared = std::make_unique<SameBytes>();
  platform::Input outputNow;
  compared->file = &outputNow;
  compared->same = outputPath != nullptr && readsOnce(inputPath) && isFileWithText(outputPath) &&
                   !outputNow.open(outputPath);
  TeeToOutput tee{output, compared.get()};
  const Conversion converted = text->convertInto(TextTarget(&tee));
  char more;
  stream->sameBytes = compared->same && platform::Input::read(&outputNow, &more, 1) == 0;
  return converted;
}

int runOneText(const CommandLine& line, const char* programName) {
  const char* inputPath = line.inputPath;
  const char* outputPath = line.outputPath;
  // Its pages are touched only as far as the text needs them.
  const auto space = std::make_unique<Workspace>();
  if (outputPath != nullptr) {
    const OutputFile verdict = judgeOutputFile(inputPath, outputPath, space.get());
    if (verdict != OutputFile::kWritable) {
      return refuseOutputFile(verdict, inputPath, outputPath, programName);
    }
  }

  platform::Input input;
  if (inputPath != nullptr && input.open(inputPath)) {
    return inputFailed("Cannot open file %s for reading\n", inputPath, programName);
  }
  platform::Output output;
  if (output.open(outputPath)) {
    return fail("Cannot open temp file.  Are you out of disk space?\n");
  }
  space->readSize = sizeof space->text;
  FileText text(&input, space.get());
  const bool toTerminal = outputPath == nullptr && platform::standardOutputIsTerminal();
  const TextStart start = text.readHeader();
  const int refused = answerHeader(start, inputPath, toTerminal, programName);
  if (refused != 0) return refused;
  StreamSeen stream;
  stream.header = start.header;
  const Conversion converted = convertComparing(&text, &output, inputPath, outputPath, &stream);
  if (converted.end == ConversionEnd::kReadFailed) return readFailed(inputPath, programName);
  if (converted.textEnded && line.options.verbose) std::fputs(converted.report.text().c_str(), stderr);
  if (converted.end == ConversionEnd::kWriteFailed) {
    return fail("Cannot write temp file.  Are you out of disk space?\n");
  }
  // Only now, with the input read and closed, may the output change; and
  // only if what is now under its name may still be written over.
  input.close();
  if (outputPath != nullptr) {
    // What stands under the name is pinned first, then judged: a file put
    // there after the pin is left as it is by the delivery.
    if (const std::error_code error = output.pin()) {
      std::fprintf(stderr, "Cannot open file %s for writing\n", shownText(outputPath).c_str());
      std::fprintf(stderr, "%s: %s: %s\n", programName, shownName(outputPath).c_str(),
                   platform::errorText(error).c_str());
      return kOneTextFailed;
    }
    const OutputFile verdict = judgeOutputFile(inputPath, outputPath, space.get(), &stream);
    if (verdict != OutputFile::kWritable) {
      output.discard();
      return refuseOutputFile(verdict, inputPath, outputPath, programName);
    }
  }
  return deliverText(&output, outputPath, programName);
}

}  // namespace
int runProgram(int argc, char** argv) {
  const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "vrml-finalize";
  // First, so that even the usage lines pass unchanged (Windows: no CR added).
  platform::startProcess();
  const CommandLine commandLine = parseCommandLine(argc, argv);
  switch (commandLine.mode) {
    case Mode::kUsage:
      return printUsage(programName, commandLine);
    case Mode::kHelp:
      return printHelp(programName);
    case Mode::kVersion:
      return printVersion();
    case Mode::kInPlace:
    case Mode::kCopy:
    case Mode::kCheck:
    case Mode::kDiff:
      return runManyFiles(commandLine.options, programName);
    case Mode::kOneText:
      break;
  }
  return runOneText(commandLine, programName);
}
