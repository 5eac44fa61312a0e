// The one file of ours that has a name while the run goes on, and the signals
// that must not leave it behind.
#pragma once

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the leftover before they
// end the process as they would have, keeps those the caller ignored ignored,
// ignores SIGXFSZ, and removes the leftover at every normal exit too.
void installSignalHandlers();

// Blocks the handled signals around a step that creates or removes the
// leftover, so that a signal never falls between the file and its record.
void holdSignals();
void releaseSignals();

// Records `path` (at most PATH_MAX bytes) as the file to remove should the
// run end now; false if it does not fit.
bool setLeftover(const char* path);

// The recorded path, or null.
const char* leftover();

// Forgets the leftover without removing it: it has become the output.
void clearLeftover();

// Removes the leftover, if any, and forgets it.
void removeLeftover();
