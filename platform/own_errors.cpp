// The category of this program's own failures (platform.h); their texts
// are the same on every system.
#include "platform/platform.h"

namespace platform {

namespace {

// Takes a plain number because std::error_category::message() passes one. The switch has no
// default, so a compiler can warn of a Failure value without a text.
std::string failureText(int failure) {
  switch (static_cast<Failure>(failure)) {
    case Failure::kNotRegularFile:
      return "not a regular file";
    case Failure::kSwappedFile:
      return "replaced by another file or a link during the run; left as it is";
    case Failure::kChangedFile:
      return "changed while it was converted; left for the next run";
    case Failure::kFolderNotWritable:
      return "cannot be replaced: its folder is not writable";
    case Failure::kFolderAppendOnly:
      return "cannot be replaced: its folder is append-only";
    case Failure::kOtherInCopy:
      return "the output folder already holds something else under this name; left as it is";
    case Failure::kCopyFolderAppendOnly:
      return "cannot be copied: its folder in the copy is append-only";
    case Failure::kNameNotOpenable:
      return "a name Windows cannot open (it ends in a dot or a space, or holds a backslash); "
             "left as it is";
    case Failure::kMemberUnreadable:
      return "cannot be read from its bundle (damaged, cut or encrypted)";
  }
  // Reached only by a number that is no Failure value: 1010 gives "error 1010".
  return "error " + std::to_string(failure);
}

class FailureCategory : public std::error_category {
 public:
  // Streaming a code prints this name before the number, as in "vrml-finalize:1002".
  const char* name() const noexcept override { return "vrml-finalize"; }
  std::string message(int failure) const override { return failureText(failure); }
};

}  // namespace

const std::error_category& failureCategory() {
  // Categories compare by address, so every code must refer to this one object; its first use
  // constructs it, safely from several threads.
  static const FailureCategory category;
  return category;
}

// Argument-dependent lookup finds this when a Failure becomes a std::error_code, as in `return
// Failure::kCopyFolderAppendOnly`. No Failure may be 0, which would test as success.
std::error_code make_error_code(Failure failure) {
  return {static_cast<int>(failure), failureCategory()};
}

}  // namespace platform
