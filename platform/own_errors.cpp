#include "platform/own_errors.h"

#include "platform/platform.h"

namespace platform {

std::string ownErrorText(int error) {
  switch (error) {
    case kNotRegularFile:
      return "not a regular file";
    case kSwappedFile:
      return "replaced by another file or a link during the run; left as it is";
    case kChangedFile:
      return "changed while it was converted; left for the next run";
    case kFolderNotWritable:
      return "cannot be replaced: its folder is not writable";
    case kFolderAppendOnly:
      return "cannot be replaced: its folder is append-only";
    case kOtherInCopy:
      return "the output folder already holds something else under this name; left as it is";
    default:
      return "error " + std::to_string(error);
  }
}

}  // namespace platform
