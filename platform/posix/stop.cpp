#include "platform/posix/stop.h"

#include "platform/platform.h"

#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {
namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A spin lock, because a signal handler may take it: no mutex is safe
// there. Threads hold it for a system call or two, with the handled
// signals blocked, so a handler never waits for its own thread.
std::atomic_flag gate = ATOMIC_FLAG_INIT;
Leftover* firstLeftover = nullptr;  // guarded by the gate

void lockGate() {
  while (gate.test_and_set(std::memory_order_acquire)) sched_yield();
}

void unlockGate() { gate.clear(std::memory_order_release); }

// Threads queue for the gate on a mutex, asleep: a rename under the gate
// can take a while, and many threads spinning for it burn the processors
// the others need. Only a handler, which may not sleep on a mutex, spins.
pthread_mutex_t threadQueue = PTHREAD_MUTEX_INITIALIZER;

sigset_t handledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kHandledSignals) sigaddset(&set, signalNumber);
  return set;
}

// With the gate held: removes every recorded spool.
void removeAll() {
  while (firstLeftover != nullptr) removeLeftover(firstLeftover);
}

// A stop that a run over many files asked to defer; lock-free, so a
// handler may set it.
std::atomic<bool> deferring{false};
std::atomic<int> deferredSignal{0};

void onStop(int signalNumber) {
  if (signalNumber != SIGPIPE && deferring.load()) {
    int none = 0;
    // The first is only noted; the run ends itself and then by it.
    if (deferredSignal.compare_exchange_strong(none, signalNumber)) return;
  }
  lockGate();
  removeAll();
  // The gate stays taken. The signal stays blocked until this returns,
  // then ends the process with its usual status, as if never caught.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void removeAllAtExit() {
  const StopGate hold;
  removeAll();
}

}  // namespace

// The gate keeps the thread's signal mask in its saved bytes.
static_assert(sizeof(sigset_t) <= sizeof(StopGate) && alignof(sigset_t) <= alignof(StopGate),
              "a signal set fits in the stop gate");

StopGate::StopGate() {
  const sigset_t set = handledSet();
  pthread_sigmask(SIG_BLOCK, &set, new (saved_) sigset_t);
  pthread_mutex_lock(&threadQueue);
  lockGate();
}

StopGate::~StopGate() {
  unlockGate();
  pthread_mutex_unlock(&threadQueue);
  pthread_sigmask(SIG_SETMASK, std::launder(reinterpret_cast<const sigset_t*>(saved_)), nullptr);
}

bool recordLeftover(Leftover* leftover, int folder, const char* name, int lock) {
  const size_t length = std::strlen(name);
  if (leftover->recorded || length >= sizeof leftover->name) return false;
  std::memcpy(leftover->name, name, length + 1);
  leftover->folder = folder;
  leftover->lock = lock;
  leftover->previous = nullptr;
  leftover->next = firstLeftover;
  if (firstLeftover != nullptr) firstLeftover->previous = leftover;
  firstLeftover = leftover;
  leftover->recorded = true;
  return true;
}

void forgetLeftover(Leftover* leftover) {
  if (!leftover->recorded) return;
  if (leftover->previous != nullptr) leftover->previous->next = leftover->next;
  if (leftover->next != nullptr) leftover->next->previous = leftover->previous;
  if (firstLeftover == leftover) firstLeftover = leftover->next;
  leftover->previous = leftover->next = nullptr;
  leftover->recorded = false;
  // Closing may be all a handler does on its way out: safe there.
  if (leftover->lock >= 0) close(leftover->lock);
  leftover->lock = -1;
}

void removeLeftover(Leftover* leftover) {
  if (!leftover->recorded) return;
  // Removed before it is forgotten: it is ours, and must not outlive the
  // record, whatever unlink answers.
  unlinkat(leftover->folder, leftover->name, 0);
  forgetLeftover(leftover);
}

void deferStops() { deferring.store(true); }

bool stopRequested() { return deferredSignal.load() != 0; }

void endIfStopped() {
  const int signalNumber = deferredSignal.load();
  if (signalNumber == 0) return;
  lockGate();
  removeAll();
  signal(signalNumber, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signalNumber);
  // A signal the process may not die of: end as a shell reports it.
  _exit(128 + signalNumber);
}

void installStopHandlers() {
  // A file-size limit then shows as a failed write, which is reported.
  signal(SIGXFSZ, SIG_IGN);
  for (int signalNumber : kHandledSignals) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) != 0) continue;
    // nohup and background shells ignore some signals on purpose.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStop;
    action.sa_mask = handledSet();
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
  }
  std::atexit(removeAllAtExit);
}

}  // namespace platform
