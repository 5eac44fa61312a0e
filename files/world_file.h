// One file of many: told apart by its first line, and converted in place,
// checked or compared with its conversion.
#pragma once

#include "files/file_outcome.h"
#include "files/tree_walk.h"
#include "stream/file_pipeline.h"

enum class Task {
  kInPlace,  // --in-place: a draft world is replaced by its conversion
  kCheck,    // nothing is written; a draft world is only noted
  kDiff,     // nothing is written; a draft world gets its diff
  kCopy,     // -o: a draft world's conversion, or any other file as it is, goes into the copy
};

// Does `task` for `file` with the buffers of `space`, a thread's own, used
// for one file after another. A draft world is
// converted as the one-text form converts it, and a compressed one written
// back compressed under the same gzip name and time; any other file is left
// byte for byte as it was, and so is a file whose work failed.
// With `keepDate`, a converted file keeps the access and modification
// times it had.
// kCopy: the file goes to file.place, a new name in the copy that is never
// written over: a world-named draft world converted, any other file (and a
// link, as a link) as it is, with the original's owner, group, mode and
// times as cp -a keeps them (a converted one's times only with `keepDate`).
// The file is reached on the disk; files/world_file_work.h has the same work
// over any system, for the tests' files held in memory.
FileOutcome workOnFile(const FoundFile& file, Task task, Workspace* space, bool keepDate = false);

// Whether `file`, read as far as its header as workOnFile reads it, is a
// draft world; true too when it cannot be opened or read, so that
// workOnFile is the one to find and tell why.
bool isDraftWorld(const FoundFile& file, Workspace* space);
