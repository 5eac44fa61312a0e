// Ctrl-C and the other stop signals in a run of many files: the run ends
// between two steps of the output stage, never inside one, so that every
// file holds its old text or its new one and no spool is left.
#pragma once

#include <mutex>

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE (those the
// parent ignored stay ignored) that hand the signal to a thread of their
// own; that thread takes `outputLock`, the lock under which the output
// stage makes, names, renames and removes spools, removes the one spool
// that may have a name, and ends the process by the same signal. The lock
// is never given back. Also ignores SIGXFSZ, so that a file-size limit
// shows as a failed write, and removes the named spool at every exit.
void startStopThread(std::mutex* outputLock);
