// What working on one file of many came to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/show/unified_diff.h"
#include "platform/platform.h"
#include "vrml_finalize/vrml_finalize.h"

enum class Verdict {
  kDraft,      // a draft world: converted (--in-place, -o), listed (--check) or shown (--diff)
  kFinal,      // already has the final header: left as it is
  kNotDraft,   // no VRML 2.0 world: left as it is
  kSkipped,    // a name the walk passed over (FoundFile::setAside): nothing done
  kFailed,     // `message` says why; the file is as it was
  kNotReached, // the run was asked to stop before this file: it is as it was
  kCopied,     // -o: no draft world, or a link: copied as it is
};

struct FileOutcome {
  Verdict verdict = Verdict::kFailed;
  // kFailed: the reason, such as the system's error text; kFinal,
  // kNotDraft and kSkipped: why the file was left, for -v.
  std::string message;
  FileDiff diff;        // --diff: the file's unified diff
  vrml_finalize::Report report;  // -v: what was renamed
  std::string note;  // converted, but worth a word (an access list not kept)
  // The file written: --in-place, the new file that has the name; -o, the copy.
  platform::FileIdentity writtenFile;
  bool unchanged = false;  // -o: the copy already held exactly this
};

// The first name found of a file that has several, and what became of it:
// for its other names, which are made the same file again.
struct FirstName {
  std::shared_ptr<platform::Folder> folder;
  std::string name;
  Verdict verdict;
  platform::FileIdentity converted;  // the file written: --in-place, its new text; -o, the copy
  std::string why;  // --in-place, a file left: the reason, for -v
};
