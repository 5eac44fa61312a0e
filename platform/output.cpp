// The Output's policy, the same on every system (platform/output_policy.h):
// a named output is replaced by a spool made beside it when its folder
// takes one; a device, a pipe, or a file whose folder takes no new file is
// copied to; standard output is copied to. A file found by a walk is
// replaced only by a spool made in its own folder, and a file of a copy is
// only ever a new name there. Nothing reaches the output before deliver().
// What each failure is reported as is decided here too; the systems'
// calls (platform/output_system.h) only do and tell.
#include "platform/output_policy.h"
#include "platform/output_system.h"

#include <utility>

namespace platform {

const char kSpoolPrefix[] = ".vrml-finalize-";

void startOver(Output::State* state, std::string path) {
  state->path = std::move(path);
  state->target.clear();
  state->error.clear();
  state->note.clear();
  state->delivered = FileIdentity();
  state->sameAsBefore = false;
  output_system::reset(state);
}

Output::Output() : state_(new State) {}
Output::~Output() { discard(); }
Output::Output(Output&&) noexcept = default;

namespace {

// What a call of the systems' that failed (`ok` false) left in the state.
// They set it with every failure; a failure they did not explain is told
// as an I/O error, never as success.
std::error_code outcome(bool ok, const Output::State& state) {
  if (ok) return {};
  return state.error ? state.error : std::make_error_code(std::errc::io_error);
}

}  // namespace

std::error_code Output::open(const char* path) {
  discard();
  State& state = *state_;
  startOver(&state, path != nullptr ? path : "");
  state.mode = path == nullptr ? OutputMode::kStandardOutput : OutputMode::kCopy;
  if (path != nullptr && output_system::findTarget(&state) != Target::kOther) {
    if (output_system::createSpoolBeside(&state)) {
      state.mode = OutputMode::kReplace;
      return {};
    }
    if (!output_system::isFolderRefusal(state.error)) return outcome(false, state);
    state.error.clear();
  }
  return outcome(output_system::createTemporarySpool(&state), state);
}

namespace {

// openBeside: the spool could not be made in the file's folder, for
// `error`. A folder that takes no new file is told in the program's words,
// one that may only grow apart from it (only POSIX tells that; Windows
// has no such attribute); anything else in the system's.
std::error_code besideRefusal(const Output::State& state, const std::error_code& error) {
  if (!output_system::isUnwritableFolder(error)) return error;
  return output_system::folderOnlyGrows(state) ? make_error_code(Failure::kFolderAppendOnly)
                                               : make_error_code(Failure::kFolderNotWritable);
}

// openNew: the same for a folder of a copy. One that only grows is told in
// the program's words, for a new file; one that is merely not writable in
// the system's, as the copy's other steps (its folders, its links) tell it.
std::error_code newFileRefusal(const Output::State& state, const std::error_code& error) {
  if (output_system::isUnwritableFolder(error) && output_system::folderOnlyGrows(state)) {
    return Failure::kCopyFolderAppendOnly;
  }
  return error;
}

}  // namespace

OutputStatus statusOfRefusal(const std::error_code& error) {
  return error == Failure::kSwappedFile || error == Failure::kChangedFile
             ? OutputStatus::kWriteError
             : OutputStatus::kOpenError;
}

std::error_code Output::openBeside(const std::shared_ptr<Folder>& folder, const std::string& name,
                                   const Input& input) {
  discard();
  State& state = *state_;
  if (!output_system::holdFolder(&state, folder, name, true) ||
      !output_system::noteFileRead(&state, input.handle_)) {
    return outcome(false, state);
  }
  // Unlike open(), no other way: a file found by a walk is never written
  // over in place.
  if (!output_system::createSpoolInFolder(&state)) {
    state.error = besideRefusal(state, outcome(false, state));
    return state.error;
  }
  state.mode = OutputMode::kReplace;
  return {};
}

std::error_code Output::openNew(const std::shared_ptr<Folder>& folder, const std::string& name) {
  discard();
  State& state = *state_;
  if (!output_system::holdFolder(&state, folder, name, false)) return outcome(false, state);
  if (!output_system::createSpoolInFolder(&state)) {
    state.error = newFileRefusal(state, outcome(false, state));
    return state.error;
  }
  state.mode = OutputMode::kNew;
  return {};
}

std::error_code Output::copyFrom(const Input& input) {
  return outcome(output_system::copyInto(state_.get(), input.handle_), *state_);
}

std::error_code Output::takeAccessFrom(const Input& input) {
  return outcome(output_system::takeAccess(state_.get(), input.handle_), *state_);
}

std::error_code Output::takeMode(uint32_t mode, bool hasMode) {
  return outcome(output_system::setSpoolMode(state_.get(), mode, hasMode), *state_);
}

bool Output::write(void* output, const char* bytes, size_t length) {
  State* state = static_cast<Output*>(output)->state_.get();
  if (output_system::writeSpool(state, bytes, length)) return true;
  state->error = outcome(false, *state);
  return false;
}

// Only an output that is a file of its own takes the times.
std::error_code Output::setTimes(const FileTimes& times) {
  if (state_->mode != OutputMode::kReplace && state_->mode != OutputMode::kNew) return {};
  return outcome(output_system::setSpoolTimes(state_.get(), times), *state_);
}

OutputStatus Output::deliver() {
  State* state = state_.get();
  OutputStatus status = OutputStatus::kDone;
  switch (state->mode) {
    case OutputMode::kStandardOutput:
      status = output_system::copyToStandardOutput(state);
      break;
    case OutputMode::kCopy:
      status = output_system::copyToPath(state);
      break;
    case OutputMode::kReplace:
      status = output_system::replace(state);
      break;
    case OutputMode::kNew:
      status = output_system::placeNew(state);
      break;
  }
  discard();
  return status;
}

std::error_code Output::pin() {
  if (state_->mode != OutputMode::kReplace || state_->system == nullptr) return {};
  return outcome(output_system::pinTarget(state_.get()), *state_);
}

void Output::discard() {
  if (state_) output_system::discardSpool(state_.get());
}

OutputMode Output::mode() const { return state_->mode; }
const std::string& Output::target() const { return state_->target; }
std::error_code Output::error() const { return state_->error; }
const std::string& Output::note() const { return state_->note; }
FileIdentity Output::delivered() const { return state_->delivered; }
bool Output::sameAsBefore() const { return state_->sameAsBefore; }

}  // namespace platform
