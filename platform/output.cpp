// The Output's policy, the same on every system (platform/output_policy.h):
// a named output is replaced by a spool made beside it when its folder
// takes one; a device, a pipe, or a file whose folder takes no new file is
// copied to; standard output is copied to. Nothing reaches the output
// before deliver().
#include "platform/output_policy.h"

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

bool Output::open(const char* path) {
  discard();
  State& state = *state_;
  startOver(&state, path != nullptr ? path : "");
  state.mode = path == nullptr ? OutputMode::kStandardOutput : OutputMode::kCopy;
  if (path != nullptr && output_system::findTarget(&state) != Target::kOther) {
    if (output_system::createSpoolBeside(&state)) {
      state.mode = OutputMode::kReplace;
      return true;
    }
    if (!output_system::isFolderRefusal(state.error)) return false;
    state.error.clear();
  }
  return output_system::createTemporarySpool(&state);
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

bool Output::pin() {
  if (state_->mode != OutputMode::kReplace || state_->system == nullptr) return true;
  return output_system::pinTarget(state_.get());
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
