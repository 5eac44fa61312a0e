#include "files/world_file.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "files/show/unified_diff.h"

namespace {

using vrml_finalize::Header;

FileOutcome failed(const std::string& reason) {
  FileOutcome outcome;
  outcome.verdict = Verdict::kFailed;
  outcome.message = reason;
  return outcome;
}

// The system's text for `error`, or `otherwise` when the failure left none
// (zlib, not the system, refused).
FileOutcome failedWith(const std::error_code& error, const char* otherwise) {
  return failed(error ? platform::errorText(error) : otherwise);
}

FileOutcome settled(Verdict verdict, const char* why = "") {
  FileOutcome outcome;
  outcome.verdict = verdict;
  outcome.message = why;
  return outcome;
}

// Why a text that is no VRML 2.0 world is left, from its first bytes.
const char* notDraftReason(std::string_view start) {
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (start.substr(0, kByteOrderMark.size()) == kByteOrderMark &&
      start.substr(kByteOrderMark.size(), 5) == "#VRML") {
    return "a byte-order mark before the header";
  }
  if (start.substr(0, 10) == "#VRML V1.0") return "a VRML 1.0 world";
  if (start.substr(0, 5) == "#VRML") return "not a VRML 2.0 header";
  return "not VRML";
}

bool addNewText(void* diff, const char* bytes, size_t size) {
  static_cast<UnifiedDiff*>(diff)->addNew(bytes, size);
  return true;
}

// The many-file forms' side of the pipeline: only a draft world goes on,
// into a spool that will replace it, or into its diff; --check reads a
// compressed one to its end, so that it names the damaged streams that
// --in-place would fail on.
class WorldFile : public PipelineEnds {
 public:
  WorldFile(const FoundFile& file, Task task, const platform::Input& input, std::string label)
      : file_(file), task_(task), input_(input), label_(std::move(label)) {}

  void opened(bool compressed) override {
    if (task_ == Task::kDiff) diff_ = std::make_unique<UnifiedDiff>(file_.path, label_, compressed);
  }

  PipelineTarget begin(Header header, bool compressed) override {
    PipelineTarget target;
    if (header != Header::kDraft) return target;
    switch (task_) {
      case Task::kCheck:
        if (compressed) target.step = PipelineStep::kReadToEnd;
        return target;
      case Task::kDiff:
        target.step = PipelineStep::kConvert;
        target.write = addNewText;
        target.sink = diff_.get();
        target.uncompressed = true;
        return target;
      case Task::kCopy:
        if (!output_.openNew(file_.place.folder, file_.place.name)) {
          noSpool_ = true;
          return target;
        }
        target.step = PipelineStep::kConvert;
        target.write = platform::Output::write;
        target.sink = &output_;
        return target;
      case Task::kConvert:
        if (file_.folder == nullptr) {
          standardInput_ = true;
          return target;
        }
        // Never delivered unless the whole conversion is in it: on any way
        // out before that, the file stays as it was and the spool goes. The
        // spool is made in the file's own folder, by its handle.
        if (!output_.openBeside(file_.folder, file_.name, input_)) {
          noSpool_ = true;
          return target;
        }
        target.step = PipelineStep::kConvert;
        target.write = platform::Output::write;
        target.sink = &output_;
        return target;
    }
    return target;
  }

  void readText(const char* bytes, size_t size) override {
    if (task_ == Task::kDiff) diff_->addOld(bytes, size);
    if (start_.size() < kStartKept) start_.append(bytes, std::min(size, kStartKept - start_.size()));
  }

  bool noSpool() const { return noSpool_; }
  bool standardInput() const { return standardInput_; }
  platform::Output& output() { return output_; }
  UnifiedDiff& diff() { return *diff_; }
  // The first bytes of the text, enough to tell what a text that is no
  // VRML 2.0 world is.
  std::string_view start() const { return start_; }

 private:
  static constexpr size_t kStartKept = 16;

  const FoundFile& file_;
  Task task_;
  const platform::Input& input_;
  std::string label_;  // --diff: the time that labels the file
  bool noSpool_ = false;
  bool standardInput_ = false;  // "-" cannot be converted in place
  platform::Output output_;
  std::unique_ptr<UnifiedDiff> diff_;
  std::string start_;
};

// The end of a file's copy: the original's access, these times, and the
// name in the copy.
FileOutcome placeCopy(platform::Output* output, platform::Input* input,
                      const platform::FileTimes* times, Verdict verdict) {
  if (!output->takeAccessFrom(*input)) return failedWith(output->error(), "cannot be copied");
  if (times != nullptr && !output->setTimes(*times)) {
    return failedWith(output->error(), "cannot keep its date");
  }
  input->close();
  if (output->deliver() != platform::OutputStatus::kDone) {
    return failedWith(output->error(), "cannot be copied");
  }
  FileOutcome outcome = settled(verdict);
  outcome.note = output->note();
  outcome.converted = output->delivered();
  outcome.unchanged = output->sameAsBefore();
  return outcome;
}

// -o: a file that is no draft world, copied byte for byte.
FileOutcome copyAsItIs(const FoundFile& file, platform::Input* input,
                       const platform::FileTimes& times) {
  platform::Output output;
  if (!output.openNew(file.place.folder, file.place.name) || !output.copyFrom(*input)) {
    return failedWith(output.error(), "cannot be copied");
  }
  return placeCopy(&output, input, &times, Verdict::kCopied);
}

// -o: a link made again as a link; folders and special files are the
// run's own to settle.
FileOutcome copyOtherEntry(const FoundFile& file) {
  if (file.kind != EntryKind::kLink) return settled(Verdict::kCopied);
  bool same = false;
  std::error_code error;
  if (!platform::copyLink(*file.folder, file.name, file.identity, *file.place.folder,
                          file.place.name, &same, error)) {
    return failedWith(error, "cannot be copied");
  }
  FileOutcome outcome = settled(Verdict::kCopied);
  outcome.unchanged = same;
  return outcome;
}

}  // namespace

FileOutcome workOnFile(const FoundFile& file, Task task, Workspace* space, bool keepDate) {
  if (file.setAside != nullptr) return settled(Verdict::kSkipped, file.setAside);
  if (file.error) return failedWith(file.error, "cannot be read");
  if (file.problem != nullptr) return failed(file.problem);
  if (task == Task::kCopy && file.kind != EntryKind::kFile) return copyOtherEntry(file);
  platform::Input input;  // standard input for "-"
  platform::pauseForTest("walk");
  if (file.folder != nullptr && !input.open(*file.folder, file.name, file.identity)) {
    return failedWith(input.error(), "cannot be opened");
  }
  platform::pauseForTest("open");
  // Taken before the reading, which may change the access time.
  platform::FileTimes times;
  const bool dated = (keepDate && task == Task::kConvert) || task == Task::kCopy;
  if (dated && !input.times(&times)) return failedWith(input.error(), "cannot be read");
  // Only world names are read for a header, as --in-place reads them.
  if (task == Task::kCopy && !isWorldName(file.name)) return copyAsItIs(file, &input, times);
  WorldFile ends(file, task, input, task == Task::kDiff ? input.modifiedLabel() : std::string());
  const PipelineOutcome converted = convertFile(platform::Input::read, &input, &ends, space);
  switch (converted.end) {
    case PipelineEnd::kReadFailed:
      return failedWith(input.error(),
                        converted.compressed ? "damaged or cut gzip stream" : "cannot be read");
    case PipelineEnd::kWriteFailed:
      return failedWith(ends.output().error(), "cannot write");
    case PipelineEnd::kStopped:
      if (task == Task::kCopy && converted.header != Header::kDraft) {
        return copyAsItIs(file, &input, times);
      }
      switch (converted.header) {
        case Header::kFinal:
          return settled(Verdict::kFinal, "already final");
        case Header::kIllegal:
          // Named or found, the same: only the files that cannot be read fail.
          return settled(Verdict::kNotDraft, notDraftReason(ends.start()));
        case Header::kDraft:
          if (ends.standardInput()) return failed("cannot replace standard input");
          if (ends.noSpool()) return failedWith(ends.output().error(), "no spool");
          return settled(Verdict::kConverted);  // --check
        case Header::kPending:
          break;
      }
      return failed("cannot be read");
    case PipelineEnd::kConverted:
      break;
  }

  FileOutcome outcome = settled(Verdict::kConverted);
  outcome.report = converted.report;
  if (task == Task::kDiff) {
    outcome.diff = ends.diff().finish();
    if (outcome.diff.error) {
      return failed("cannot keep its diff: " + platform::errorText(outcome.diff.error));
    }
    return outcome;
  }
  if (task == Task::kCopy) {
    FileOutcome copied =
        placeCopy(&ends.output(), &input, keepDate ? &times : nullptr, Verdict::kConverted);
    if (copied.verdict == Verdict::kConverted) copied.report = converted.report;
    return copied;
  }
  if (dated && !ends.output().setTimes(times)) {
    return failedWith(ends.output().error(), "cannot keep its date");
  }
  // Only with the input read and closed does the file change.
  input.close();
  if (ends.output().deliver() != platform::OutputStatus::kDone) {
    return failedWith(ends.output().error(), "cannot be replaced");
  }
  outcome.note = ends.output().note();
  outcome.converted = ends.output().delivered();
  return outcome;
}
