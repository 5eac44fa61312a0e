// Inside the platform layer: the calls each system supplies under the
// Output's policy (platform/output.cpp), defined in posix/output.cpp and
// windows/output.cpp. They do what they are asked and say how it went;
// which of them is called when, and what a failure is reported as, is the
// policy's. Each sets state->error when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "platform/output_policy.h"
#include "platform/platform.h"

namespace platform {
namespace output_system {

// Forgets what an earlier open left in the system's part.
void reset(Output::State* state);

// Where state->path leads; for the first two kinds, state->target is set.
Target findTarget(Output::State* state);

// Whether `error`, from making a spool beside a named output, says that
// its folder cannot take a new file but a copy into the path might still
// work; anything else (a full disk, too many open files) is no reason to
// risk the output.
bool isFolderRefusal(const std::error_code& error);

// Whether `error`, from making a spool in a held folder, says that the
// folder takes no new file from this process (no write access, a
// read-only volume).
bool isUnwritableFolder(const std::error_code& error);

// Whether the held folder may only grow (chattr +a): it takes a new file
// but lets none be renamed or removed. Windows has no such attribute:
// never there.
bool folderOnlyGrows(const Output::State& state);

// Makes the spool beside state->target, to replace it.
bool createSpoolBeside(Output::State* state);

// Makes a spool in the temporary folder, which never becomes an output.
bool createTemporarySpool(Output::State* state);

// Readies `state` for an output that becomes the entry `name` of `folder`,
// reached by the folder's handle, and holds the folder while the output
// lives. `replacing`: for openBeside; else for openNew.
bool holdFolder(Output::State* state, const std::shared_ptr<Folder>& folder,
                const std::string& name, bool replacing);

// openBeside: notes the file that `input` (an Input's handle) has open,
// as it is now, so that the replacement can tell it again.
bool noteFileRead(Output::State* state, intptr_t input);

// Makes the spool inside the held folder.
bool createSpoolInFolder(Output::State* state);

// The spool's bytes and attributes.
bool writeSpool(Output::State* state, const char* bytes, size_t length);
bool setSpoolTimes(Output::State* state, const FileTimes& times);
bool copyInto(Output::State* state, intptr_t input);
bool takeAccess(Output::State* state, intptr_t input);
// The spool's permission bits: `mode`, or what a new file gets.
bool setSpoolMode(Output::State* state, uint32_t mode, bool hasMode);

// Delivery, one call for each way an output is reached.
OutputStatus copyToStandardOutput(Output::State* state);
OutputStatus copyToPath(Output::State* state);
OutputStatus replace(Output::State* state);
OutputStatus placeNew(Output::State* state);

// Drops the spool, leaving nothing behind; idempotent.
void discardSpool(Output::State* state);

// kReplace: notes what stands under the output's name now, so that
// replace() replaces only that, unchanged, or takes the name only while it
// is free.
bool pinTarget(Output::State* state);

}  // namespace output_system
}  // namespace platform
