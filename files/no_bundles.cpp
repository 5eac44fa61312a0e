// A build without libarchive: a bundle named is said to be unreadable
// here, never taken for a file that holds no world.
#include "files/bundle_work.h"

bool readsBundles() { return false; }

FileOutcome rewriteBundle(const FoundFile&, Workspace*, bool) {
  FileOutcome outcome;
  outcome.verdict = Verdict::kFailed;
  outcome.message = "a bundle, which this build cannot read (it was built without libarchive); "
                    "unpack it and name the folder";
  return outcome;
}

void workOnBundle(const FoundFile& file, Task, Workspace*, bool, const MemberFinish& finish) {
  FileOutcome outcome;
  outcome.verdict = Verdict::kFailed;
  outcome.message = "a bundle, which this build cannot read (it was built without libarchive); "
                    "unpack it and name the folder";
  finish(file, std::move(outcome));
}
