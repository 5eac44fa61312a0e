#include "driver/signals.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Process-wide: read by the signal handler, so the flag is set only once the
// path is complete and cleared before the path changes.
char leftoverPath[PATH_MAX];
volatile sig_atomic_t hasLeftover = 0;

void onSignal(int signalNumber) {
  if (hasLeftover) unlink(leftoverPath);
  hasLeftover = 0;
  // The signal stays blocked until this returns, then ends the process with
  // its usual status, as if we had never caught it.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

sigset_t handledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kHandledSignals) sigaddset(&set, signalNumber);
  return set;
}

}  // namespace

void installSignalHandlers() {
  // A file-size limit then shows as a failed write, which is reported.
  signal(SIGXFSZ, SIG_IGN);
  for (int signalNumber : kHandledSignals) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) != 0) continue;
    // nohup and background shells ignore some signals on purpose.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    action.sa_mask = handledSet();
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
  }
  std::atexit(removeLeftover);
}

void holdSignals() {
  const sigset_t set = handledSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void releaseSignals() {
  const sigset_t set = handledSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool setLeftover(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= sizeof leftoverPath) return false;
  hasLeftover = 0;
  std::memcpy(leftoverPath, path, length + 1);
  hasLeftover = 1;
  return true;
}

const char* leftover() { return hasLeftover ? leftoverPath : nullptr; }

void clearLeftover() { hasLeftover = 0; }

void removeLeftover() {
  // Removed before it is forgotten: a signal in between removes it again,
  // which does no harm, where the other order could leave it behind.
  if (hasLeftover) unlink(leftoverPath);
  hasLeftover = 0;
}
