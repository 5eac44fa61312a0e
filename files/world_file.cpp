#include "files/world_file.h"

#include <string>
#include <string_view>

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

FileOutcome withVerdict(Verdict verdict, const char* why = "") {
  FileOutcome outcome;
  outcome.verdict = verdict;
  outcome.message = why;
  return outcome;
}

// The text could not be read to its end; a compressed one most likely has
// a damaged stream.
FileOutcome readFailure(const platform::Input& input, bool compressed) {
  return failedWith(input.error(), compressed ? "damaged or cut gzip stream" : "cannot be read");
}

// Why a text that is no VRML 2.0 world is left, from its first bytes.
const char* notDraftReason(std::string_view start) {
  // A mark before it is looked past, as it is for the header.
  if (start.substr(0, vrml_finalize::kByteOrderMark.size()) == vrml_finalize::kByteOrderMark) {
    start.remove_prefix(vrml_finalize::kByteOrderMark.size());
  }
  if (start.substr(0, 10) == "#VRML V1.0") return "a VRML 1.0 world";
  if (start.substr(0, 5) == "#VRML") return "not a VRML 2.0 header";
  return "not VRML";
}

// A text read as far as its header, which says it is no draft world.
FileOutcome leftAsItIs(Header header, const FileText& text) {
  if (header == Header::kFinal) return withVerdict(Verdict::kFinal, "already final");
  // Named or found, the same: only the files that cannot be read fail.
  return withVerdict(Verdict::kNotDraft,
                     notDraftReason(std::string_view(text.keptText(), text.keptSize())));
}

bool addNewText(void* diff, const char* bytes, size_t size) {
  static_cast<UnifiedDiff*>(diff)->addNew(bytes, size);
  return true;
}

void addOldText(void* diff, const char* bytes, size_t size) {
  static_cast<UnifiedDiff*>(diff)->addOld(bytes, size);
}

// Readies the spool that a draft world's conversion goes into: --in-place
// makes it in the file's own folder, by its handle, to replace the file; -o
// for the file's new name in the copy. Never delivered unless the whole
// conversion is in it: on any way out before that, the file stays as it
// was and the spool goes.
bool openSpool(const FoundFile& file, Task task, const platform::Input& input,
               platform::Output* spool) {
  return task == Task::kCopy ? spool->openNew(file.place.folder, file.place.name)
                             : spool->openBeside(file.folder, file.name, input);
}

// -o: the original as it was when it was opened, so that the end of its
// copy can tell whether it is still that file under its name, unchanged.
struct OpenedOriginal {
  const FoundFile& file;
  platform::FileTimes times;
  uint64_t size = 0;
};

// -o: why the original may not be copied as it was read: another file, or
// none, under its name (kSwappedFile), or the file written to since it was
// opened (kChangedFile); nothing when it is as it was.
std::error_code changeOf(const OpenedOriginal& original, platform::Input* input) {
  const FoundFile& file = original.file;
  if (file.folder == nullptr) return {};  // standard input
  platform::FileTimes now;
  if (!input->times(&now)) return input->error();
  platform::FileIdentity there;
  std::error_code error;
  if (!file.folder->identify(file.name, &there, error)) {
    return platform::isNoSuchFile(error) ? make_error_code(platform::Failure::kSwappedFile) : error;
  }
  if (there.kind != platform::FileKind::kRegular || there.volume != file.identity.volume ||
      there.index != file.identity.index) {
    return platform::Failure::kSwappedFile;
  }
  // The status change time too: a writer may put the modification time
  // back, but not that.
  if (there.size != original.size || now.modified != original.times.modified ||
      now.modifiedPart != original.times.modifiedPart || now.changed != original.times.changed ||
      now.changedPart != original.times.changedPart) {
    return platform::Failure::kChangedFile;
  }
  return {};
}

// The end of a file's copy: the original's access, these times, and the
// name in the copy, given only if the original is still as it was opened.
FileOutcome placeCopy(platform::Output* output, platform::Input* input,
                      const OpenedOriginal& original, const platform::FileTimes* times,
                      Verdict verdict) {
  if (!output->takeAccessFrom(*input)) return failedWith(output->error(), "cannot be copied");
  if (times != nullptr && !output->setTimes(*times)) {
    return failedWith(output->error(), "cannot keep its date");
  }
  if (const std::error_code changed = changeOf(original, input)) {
    output->discard();
    return failedWith(changed, "cannot be read");
  }
  input->close();
  if (output->deliver() != platform::OutputStatus::kDone) {
    return failedWith(output->error(), "cannot be copied");
  }
  FileOutcome outcome = withVerdict(verdict);
  outcome.note = output->note();
  outcome.writtenFile = output->delivered();
  outcome.unchanged = output->sameAsBefore();
  return outcome;
}

// -o: a file that is no draft world, copied byte for byte.
FileOutcome copyAsItIs(const FoundFile& file, platform::Input* input,
                       const OpenedOriginal& original) {
  platform::Output output;
  if (!output.openNew(file.place.folder, file.place.name) || !output.copyFrom(*input)) {
    return failedWith(output.error(), "cannot be copied");
  }
  return placeCopy(&output, input, original, &original.times, Verdict::kCopied);
}

// -o: a link made again as a link; folders and special files are the
// run's own to finish.
FileOutcome copyOtherEntry(const FoundFile& file) {
  if (file.kind != EntryKind::kLink) return withVerdict(Verdict::kCopied);
  bool same = false;
  std::error_code error;
  if (!platform::copyLink(*file.folder, file.name, file.identity, *file.place.folder,
                          file.place.name, &same, error)) {
    return failedWith(error, "cannot be copied");
  }
  FileOutcome outcome = withVerdict(Verdict::kCopied);
  outcome.unchanged = same;
  return outcome;
}

// --diff: a draft world's diff with its conversion.
FileOutcome diffWorld(const FoundFile& file, const platform::Input& input, FileText* text,
                      bool compressed) {
  UnifiedDiff diff(file.path, input.modifiedLabel(), compressed);
  TextTarget target;
  target.write = addNewText;
  target.sink = &diff;
  target.uncompressed = true;
  target.tap = addOldText;
  target.watcher = &diff;
  const Conversion converted = text->convertInto(target);
  // The diff takes every byte: only the reading can fail.
  if (converted.end != ConversionEnd::kConverted) return readFailure(input, compressed);
  FileOutcome outcome = withVerdict(Verdict::kDraft);
  outcome.report = converted.report;
  outcome.diff = diff.finish();
  if (outcome.diff.error) {
    return failed("cannot keep its diff: " + platform::errorText(outcome.diff.error));
  }
  return outcome;
}

// --in-place and -o: a draft world converted into a spool, which then
// replaces the file or takes its name in the copy, with `times` if given.
FileOutcome convertWorld(const FoundFile& file, Task task, platform::Input* input,
                         FileText* text, bool compressed, const OpenedOriginal& original,
                         const platform::FileTimes* times) {
  platform::Output spool;
  if (!openSpool(file, task, *input, &spool)) return failedWith(spool.error(), "no spool");
  const Conversion converted = text->convertInto({platform::Output::write, &spool});
  if (converted.end == ConversionEnd::kReadFailed) return readFailure(*input, compressed);
  if (converted.end == ConversionEnd::kWriteFailed) return failedWith(spool.error(), "cannot write");
  if (task == Task::kCopy) {
    FileOutcome copied = placeCopy(&spool, input, original, times, Verdict::kDraft);
    if (copied.verdict == Verdict::kDraft) copied.report = converted.report;
    return copied;
  }
  if (times != nullptr && !spool.setTimes(*times)) {
    return failedWith(spool.error(), "cannot keep its date");
  }
  // Only with the input read and closed does the file change.
  input->close();
  if (spool.deliver() != platform::OutputStatus::kDone) {
    return failedWith(spool.error(), "cannot be replaced");
  }
  FileOutcome outcome = withVerdict(Verdict::kDraft);
  outcome.report = converted.report;
  outcome.note = spool.note();
  outcome.writtenFile = spool.delivered();
  return outcome;
}

}  // namespace

FileOutcome workOnFile(const FoundFile& file, Task task, Workspace* space, bool keepDate) {
  if (file.setAside != nullptr) return withVerdict(Verdict::kSkipped, file.setAside);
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
  const bool dated = (keepDate && task == Task::kInPlace) || task == Task::kCopy;
  if (dated && !input.times(&times)) return failedWith(input.error(), "cannot be read");
  OpenedOriginal original{file, times};
  if (task == Task::kCopy && file.folder != nullptr) {
    platform::FileIdentity opened;
    std::error_code error;
    if (!file.folder->identify(file.name, &opened, error)) return failedWith(error, "cannot be read");
    original.size = opened.size;
    if (const std::error_code changed = changeOf(original, &input)) {
      return failedWith(changed, "cannot be read");
    }
  }
  // Only world names are read for a header, as --in-place reads them.
  if (task == Task::kCopy && !isWorldName(file.name)) return copyAsItIs(file, &input, original);
  // A byte-order mark may stand before the header: editors on Windows put
  // one before the text they save.
  FileText text(platform::Input::read, &input, space, vrml_finalize::Start::kMarkBeforeHeader);
  const TextStart start = text.readHeader();
  if (!start.readable) return readFailure(input, start.compressed);
  if (start.header != Header::kDraft) {
    if (task == Task::kCopy) return copyAsItIs(file, &input, original);
    return leftAsItIs(start.header, text);
  }
  switch (task) {
    case Task::kCheck:
      // A compressed world is read to its end, so that --check names the
      // damaged streams that --in-place would fail on.
      if (start.compressed && !text.readToEnd()) return readFailure(input, true);
      return withVerdict(Verdict::kDraft);
    case Task::kDiff:
      return diffWorld(file, input, &text, start.compressed);
    case Task::kInPlace:
      if (file.folder == nullptr) return failed("cannot replace standard input");
      break;
    case Task::kCopy:
      break;
  }
  return convertWorld(file, task, &input, &text, start.compressed, original,
                      keepDate ? &times : nullptr);
}

bool isDraftWorld(const FoundFile& file, Workspace* space) {
  platform::Input input;
  if (file.folder == nullptr || !input.open(*file.folder, file.name, file.identity)) return true;
  FileText text(platform::Input::read, &input, space, vrml_finalize::Start::kMarkBeforeHeader);
  const TextStart start = text.readHeader();
  return !start.readable || start.header == Header::kDraft;
}
