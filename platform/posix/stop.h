// POSIX: the spools that have a name, and the signals that must not leave
// them behind. Every Output's named spool is recorded here, so a signal
// removes all of them, whichever thread it lands on.
#pragma once

#include <csignal>

#include "platform/output_policy.h"

namespace platform {

// One spool's name while it has one: a hidden name in the folder whose
// descriptor is `folder`, which stays open while the name is recorded, and
// a descriptor of the file that holds its lock (flock) meanwhile, or -1:
// the lock tells a sweep by another run, in any process namespace or on
// any machine that shares the folder, that the spool is in use. Lives in
// its Output's state, which never moves; changed only with the gate held.
struct Leftover {
  Leftover* previous = nullptr;
  Leftover* next = nullptr;
  bool recorded = false;
  int folder = -1;
  int lock = -1;
  char name[96] = {};  // room for an exchange's suffix (spool.h)
};

// With the gate held: records `name` in the folder `folder` as `leftover`'s
// name, and takes over `lock` (-1: none), which is closed when the name is
// forgotten; false, `lock` left open, if the name is too long.
bool recordLeftover(Leftover* leftover, int folder, const char* name, int lock = -1);

// With the gate held: forgets `leftover`'s name without removing the file,
// and lets go of its lock.
void forgetLeftover(Leftover* leftover);

// With the gate held: removes `leftover`'s file, if recorded, and forgets
// it; the lock goes only once the name is gone.
void removeLeftover(Leftover* leftover);

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE (except
// those ignored from the start), ignores SIGXFSZ, and removes every
// recorded spool at a normal exit too.
void installStopHandlers();

}  // namespace platform
