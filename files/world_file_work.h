// The work on one file, written once over the system that holds it (the
// calls of files/world_file_system.h): files/world_file.cpp runs it on the
// disk, and its tests on files held in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "files/show/unified_diff.h"
#include "files/world_file.h"
#include "platform/platform.h"

namespace world_file_work {

using vrml_finalize::Header;

inline FileOutcome failed(const std::string& reason) {
  FileOutcome outcome;
  outcome.verdict = Verdict::kFailed;
  outcome.message = reason;
  return outcome;
}

inline FileOutcome failedWith(const std::error_code& error) {
  return failed(platform::errorText(error));
}

inline FileOutcome withVerdict(Verdict verdict, const char* why = "") {
  FileOutcome outcome;
  outcome.verdict = verdict;
  outcome.message = why;
  return outcome;
}

// The text could not be read to its end: the system's word for it, or,
// when the failure left none (zlib, not the system, refused), a compressed
// one's damaged stream.
template <typename Input>
FileOutcome readFailure(const Input& input, bool compressed) {
  if (const std::error_code error = input.readError()) return failedWith(error);
  return failed(compressed ? "damaged or cut gzip stream" : "cannot be read");
}

// Why a text that is no VRML 2.0 world is left, from its first bytes.
inline const char* notDraftReason(std::string_view start) {
  // A mark before it is looked past, as it is for the header.
  if (start.substr(0, vrml_finalize::kByteOrderMark.size()) == vrml_finalize::kByteOrderMark) {
    start.remove_prefix(vrml_finalize::kByteOrderMark.size());
  }
  if (start.substr(0, 10) == "#VRML V1.0") return "a VRML 1.0 world";
  if (start.substr(0, 5) == "#VRML") return "not a VRML 2.0 header";
  return "not VRML";
}

// A text read as far as its header, which says it is no draft world.
inline FileOutcome leftAsItIs(Header header, const FileText& text) {
  if (header == Header::kFinal) return withVerdict(Verdict::kFinal, "already final");
  // Named or found, the same: only the files that cannot be read fail.
  return withVerdict(Verdict::kNotDraft,
                     notDraftReason(std::string_view(text.keptText(), text.keptSize())));
}

// A diff's two sides as the conversion gives them: the new text written,
// the old text seen.
struct DiffSides {
  UnifiedDiff* diff;
  bool write(const char* bytes, size_t size) {
    diff->addNew(bytes, size);
    return true;
  }
  void see(const char* bytes, size_t size) { diff->addOld(bytes, size); }
};

// One file's work: what it is, how it is done, and through which system.
template <typename System>
struct Work {
  const FoundFile& file;
  Task task;
  System& system;
  typename System::Input& input;
  // -o: the original as it was when it was opened, so that the end of its
  // copy can tell whether it is still that file under its name, unchanged.
  platform::FileTimes times;
  uint64_t size = 0;
};

// Readies the spool that a draft world's conversion goes into: --in-place
// makes it in the file's own folder, by its handle, to replace the file; -o
// for the file's new name in the copy. Never delivered unless the whole
// conversion is in it: on any way out before that, the file stays as it
// was and the spool goes.
template <typename System>
std::error_code openSpool(const Work<System>& work, typename System::Output* spool) {
  const FoundFile& file = work.file;
  return work.task == Task::kCopy ? spool->openNew(file.place.folder, file.place.name)
                                  : spool->openBeside(file.folder, file.name, work.input);
}

// -o: why the original may not be copied as it was read: another file, or
// none, under its name (kSwappedFile), or the file written to since it was
// opened (kChangedFile); nothing when it is as it was.
template <typename System>
std::error_code changeOf(const Work<System>& work) {
  const FoundFile& file = work.file;
  if (file.folder == nullptr) return {};  // standard input
  platform::FileTimes now;
  if (const std::error_code error = work.input.times(&now)) return error;
  platform::FileIdentity there;
  if (const std::error_code error = work.system.identify(*file.folder, file.name, &there)) {
    return work.system.isNoSuchFile(error) ? make_error_code(platform::Failure::kSwappedFile) : error;
  }
  if (there.kind != platform::FileKind::kRegular || there.volume != file.identity.volume ||
      there.index != file.identity.index) {
    return platform::Failure::kSwappedFile;
  }
  // The status change time too: a writer may put the modification time
  // back, but not that.
  if (there.size != work.size || now.modified != work.times.modified ||
      now.modifiedPart != work.times.modifiedPart || now.changed != work.times.changed ||
      now.changedPart != work.times.changedPart) {
    return platform::Failure::kChangedFile;
  }
  return {};
}

// What a delivered output came to.
template <typename Output>
FileOutcome deliveredAs(Verdict verdict, const Output& output) {
  FileOutcome outcome = withVerdict(verdict);
  outcome.note = output.note();
  outcome.writtenFile = output.delivered();
  outcome.unchanged = output.sameAsBefore();
  return outcome;
}

// The end of a file's copy: the original's access, these times, and the
// name in the copy, given only if the original is still as it was opened.
template <typename System>
FileOutcome placeCopy(const Work<System>& work, typename System::Output* output,
                      const platform::FileTimes* times, Verdict verdict) {
  if (const std::error_code error = output->takeAccessFrom(work.input)) return failedWith(error);
  if (times != nullptr) {
    if (const std::error_code error = output->setTimes(*times)) return failedWith(error);
  }
  if (const std::error_code changed = changeOf(work)) {
    output->discard();
    return failedWith(changed);
  }
  work.input.close();
  if (const std::error_code error = output->deliver()) return failedWith(error);
  return deliveredAs(verdict, *output);
}

// -o: a file that is no draft world, copied byte for byte.
template <typename System>
FileOutcome copyAsItIs(const Work<System>& work) {
  const auto output = work.system.newOutput();
  std::error_code error = output->openNew(work.file.place.folder, work.file.place.name);
  if (!error) error = output->copyFrom(work.input);
  if (error) return failedWith(error);
  return placeCopy(work, output.get(), &work.times, Verdict::kCopied);
}

// -o: a link made again as a link; folders and special files are the
// run's own to finish.
template <typename System>
FileOutcome copyOtherEntry(const FoundFile& file, System& system) {
  if (file.kind != EntryKind::kLink) return withVerdict(Verdict::kCopied);
  bool same = false;
  if (const std::error_code error = system.copyLink(*file.folder, file.name, file.identity,
                                                    *file.place.folder, file.place.name, &same)) {
    return failedWith(error);
  }
  FileOutcome outcome = withVerdict(Verdict::kCopied);
  outcome.unchanged = same;
  return outcome;
}

// --diff: a draft world's diff with its conversion.
template <typename System>
FileOutcome diffWorld(const Work<System>& work, FileText* text, bool compressed) {
  UnifiedDiff diff(work.file.path, work.input.modifiedLabel(), compressed, work.file.inBundle);
  DiffSides sides{&diff};
  TextTarget target(&sides);
  target.uncompressed().watchedBy(&sides);
  const Conversion converted = text->convertInto(target);
  // The diff takes every byte: only the reading can fail.
  if (converted.end != ConversionEnd::kConverted) return readFailure(work.input, compressed);
  FileOutcome outcome = withVerdict(Verdict::kDraft);
  outcome.report = converted.report;
  outcome.diff = diff.finish();
  if (outcome.diff.error) {
    return failed("cannot keep its diff: " + platform::errorText(outcome.diff.error));
  }
  return outcome;
}

// --in-place: the spool replaces the file, with `times` if given.
template <typename System>
FileOutcome replaceFile(const Work<System>& work, typename System::Output* spool,
                        const platform::FileTimes* times) {
  if (times != nullptr) {
    if (const std::error_code error = spool->setTimes(*times)) return failedWith(error);
  }
  // Only with the input read and closed does the file change.
  work.input.close();
  if (const std::error_code error = spool->deliver()) return failedWith(error);
  return deliveredAs(Verdict::kDraft, *spool);
}

// --in-place and -o: a draft world converted into a spool, which then
// replaces the file or takes its name in the copy, with `times` if given.
template <typename System>
FileOutcome convertWorld(const Work<System>& work, FileText* text, bool compressed,
                         const platform::FileTimes* times) {
  const auto spool = work.system.newOutput();
  if (const std::error_code error = openSpool(work, spool.get())) return failedWith(error);
  const Conversion converted = text->convertInto(TextTarget(spool.get()));
  if (converted.end == ConversionEnd::kReadFailed) return readFailure(work.input, compressed);
  if (converted.end == ConversionEnd::kWriteFailed) {
    // The gzip writer, not the system, may be the one that refused.
    const std::error_code error = spool->writeError();
    return error ? failedWith(error) : failed("cannot write");
  }
  FileOutcome outcome = work.task == Task::kCopy
                            ? placeCopy(work, spool.get(), times, Verdict::kDraft)
                            : replaceFile(work, spool.get(), times);
  if (outcome.verdict == Verdict::kDraft) outcome.report = converted.report;
  return outcome;
}

// Opens the found file and takes what its work needs to know of it before
// a byte is read: its times, and for -o whether it is still as found.
template <typename System>
std::error_code openFound(Work<System>* work, bool dated) {
  const FoundFile& file = work->file;
  work->system.pause("walk");
  if (file.folder != nullptr) {
    if (const std::error_code error = work->input.open(*file.folder, file.name, file.identity)) {
      return error;
    }
  }
  work->system.pause("open");
  // Taken before the reading, which may change the access time.
  if (dated) {
    if (const std::error_code error = work->input.times(&work->times)) return error;
  }
  if (work->task != Task::kCopy || file.folder == nullptr) return {};
  platform::FileIdentity opened;
  if (const std::error_code error = work->system.identify(*file.folder, file.name, &opened)) {
    return error;
  }
  work->size = opened.size;
  return changeOf(*work);
}

}  // namespace world_file_work


// The work on `file` (as workOnFile in files/world_file.h) through `system`.
template <typename System>
FileOutcome workOnFile(const FoundFile& file, Task task, Workspace* space, bool keepDate,
                       System& system) {
  using namespace world_file_work;
  if (file.setAside != nullptr) return withVerdict(Verdict::kSkipped, file.setAside);
  if (file.error) return failedWith(file.error);
  if (file.problem != nullptr) return failed(file.problem);
  if (task == Task::kCopy && file.kind != EntryKind::kFile) return copyOtherEntry(file, system);
  const auto input = system.newInput();  // standard input for "-"
  Work<System> work{file, task, system, *input, {}};
  const bool dated = (keepDate && task == Task::kInPlace) || task == Task::kCopy;
  if (const std::error_code error = openFound(&work, dated)) return failedWith(error);
  // Only world names are read for a header, as --in-place reads them.
  if (task == Task::kCopy && !isWorldName(file.name)) return copyAsItIs(work);
  // A byte-order mark may stand before the header: editors on Windows put
  // one before the text they save.
  FileText text(input.get(), space,
                vrml_finalize::Start::kMarkBeforeHeader);
  const TextStart start = text.readHeader();
  if (!start.readable) return readFailure(*input, start.compressed);
  if (start.header != Header::kDraft) {
    if (task == Task::kCopy) return copyAsItIs(work);
    return leftAsItIs(start.header, text);
  }
  switch (task) {
    case Task::kCheck:
      // A compressed world is read to its end, so that --check names the
      // damaged streams that --in-place would fail on.
      if (start.compressed && !text.readToEnd()) return readFailure(*input, true);
      return withVerdict(Verdict::kDraft);
    case Task::kDiff:
      return diffWorld(work, &text, start.compressed);
    case Task::kInPlace:
      if (file.folder == nullptr) return failed("cannot replace standard input");
      break;
    case Task::kCopy:
      break;
  }
  return convertWorld(work, &text, start.compressed, keepDate ? &work.times : nullptr);
}

// Whether `file` is a draft world (as isDraftWorld in files/world_file.h),
// read through `system`.
template <typename System>
bool isDraftWorld(const FoundFile& file, Workspace* space, System& system) {
  using namespace world_file_work;
  if (file.folder == nullptr) return true;
  const auto input = system.newInput();
  if (input->open(*file.folder, file.name, file.identity)) return true;
  FileText text(input.get(), space,
                vrml_finalize::Start::kMarkBeforeHeader);
  const TextStart start = text.readHeader();
  return !start.readable || start.header == Header::kDraft;
}
