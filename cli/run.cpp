#include "cli/run.h"

#include <cstdarg>
#include <cstdio>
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

// Whether `outputPath` is an existing file other than `inputPath` whose
// text begins with the draft header: a world of its own, which the output
// would destroy (a shell glob of two worlds gives just that command line).
bool outputIsAnotherDraft(const char* inputPath, const char* outputPath, Workspace* space) {
  platform::FileIdentity output, input;
  std::error_code error;
  if (!platform::identify(outputPath, true, &output, error) ||
      output.kind != platform::FileKind::kRegular) {
    return false;
  }
  // An input that cannot be looked at fails as it is opened, with its message.
  if (!platform::identify(inputPath, true, &input, error)) return false;
  if (input.volume == output.volume && input.index == output.index) return false;
  platform::Input file;
  if (!file.open(outputPath)) return false;
  // Read no more than the header at a time, so that a stream damaged past
  // it still shows the header.
  space->readSize = vrml_finalize::kDraftHeader.size();
  FileText text(platform::Input::read, &file, space);
  return text.readHeader().header == vrml_finalize::Header::kDraft;
}

// The fixed messages below show a path as it was given, escaped where it
// holds what a terminal would obey.

int readFailed(const char* inputPath) {
  if (inputPath == nullptr) return fail("Cannot read standard input\n");
  return fail("Cannot read file %s\n", shownText(inputPath).c_str());
}

// What the one-text form makes of the header: kOneTextFailed, with its
// message, for a text it does not convert; 0 for one it does. Every legal
// header converts, the final one with a warning.
int answerHeader(const TextStart& start, const char* inputPath, bool toTerminal,
                 const char* programName) {
  if (!start.readable) return readFailed(inputPath);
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
      return fail("Cannot write file %s\n", shownText(outputPath).c_str());
    case platform::OutputStatus::kDone:
      break;
  }
  return 0;
}

int runOneText(const CommandLine& line, const char* programName) {
  const char* inputPath = line.inputPath;
  const char* outputPath = line.outputPath;
  // Its pages are touched only as far as the text needs them.
  const auto space = std::make_unique<Workspace>();
  if (inputPath != nullptr && outputPath != nullptr &&
      outputIsAnotherDraft(inputPath, outputPath, space.get())) {
    printUsageLines(programName);
    std::fprintf(stderr,
                 "%s: %s is a draft world of its own, which the output would overwrite;"
                 " to convert each file where it is, use '%s --in-place'\n",
                 programName, shownName(outputPath).c_str(), programName);
    return kOneTextFailed;
  }

  platform::Input input;
  if (inputPath != nullptr && !input.open(inputPath)) {
    return fail("Cannot open file %s for reading\n", shownText(inputPath).c_str());
  }
  platform::Output output;
  if (!output.open(outputPath)) {
    return fail("Cannot open temp file.  Are you out of disk space?\n");
  }
  space->readSize = sizeof space->text;
  FileText text(platform::Input::read, &input, space.get());
  const bool toTerminal = outputPath == nullptr && platform::standardOutputIsTerminal();
  const int refused = answerHeader(text.readHeader(), inputPath, toTerminal, programName);
  if (refused != 0) return refused;
  const Conversion converted = text.convertInto({platform::Output::write, &output});
  if (converted.end == ConversionEnd::kReadFailed) return readFailed(inputPath);
  if (converted.textEnded && line.options.verbose) std::fputs(converted.report.text().c_str(), stderr);
  if (converted.end == ConversionEnd::kWriteFailed) {
    return fail("Cannot write temp file.  Are you out of disk space?\n");
  }
  // Only now, with the input read and closed, may the output change.
  input.close();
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
