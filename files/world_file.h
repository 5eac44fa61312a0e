// One file of many: told apart by its first line, and converted in place,
// checked or compared with its conversion.
#pragma once

#include "files/file_outcome.h"
#include "stream/file_pipeline.h"
#include "files/tree_walk.h"

enum class Task {
  kConvert,  // a draft world is replaced by its conversion
  kCheck,    // nothing is written; a draft world is only noted
  kDiff,     // nothing is written; a draft world gets its diff
};

// The buffers of one thread, used for one file after another: a thread's
// memory does not grow with the number or the size of the files.
using Workspace = PipelineBuffers;

// Does `task` for `file` with the buffers of `space`. A draft world is
// converted as the one-text form converts it, and a compressed one written
// back compressed under the same gzip name and time; any other file is left
// byte for byte as it was, and so is a file whose work failed.
// With `keepDate`, a converted file keeps the access and modification
// times it had.
FileOutcome workOnFile(const FoundFile& file, Task task, Workspace* space, bool keepDate = false);
