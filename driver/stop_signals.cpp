#include "driver/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/signals.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The write end of the pipe to the stop thread: all that the handler needs.
int stopPipe = -1;

void forwardSignal(int signalNumber) {
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signalNumber);
  // A full pipe already holds a stop: this one adds nothing.
  if (write(stopPipe, &number, 1) < 0) {
  }
  errno = savedErrno;
}

[[noreturn]] void stopWith(int signalNumber, std::mutex* outputLock) {
  // Held from here to the end: no spool is made, named or renamed any more.
  outputLock->lock();
  removeLeftover();
  signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);
  // Not reached: the signal's default action ends the process.
  std::_Exit(128 + signalNumber);
}

}  // namespace

void startStopThread(std::mutex* outputLock) {
  signal(SIGXFSZ, SIG_IGN);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    // No thread without a pipe: the handlers of the single-file run still
    // leave no spool behind, but may end a file between two of its steps.
    installSignalHandlers();
    return;
  }
  stopPipe = ends[1];
  std::thread([readEnd = ends[0], outputLock] {
    unsigned char number = 0;
    ssize_t got;
    while ((got = read(readEnd, &number, 1)) < 0 && errno == EINTR) {
    }
    if (got == 1) stopWith(number, outputLock);
  }).detach();
  for (int signalNumber : kStopSignals) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) != 0) continue;
    // nohup and background shells ignore some signals on purpose.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
  }
  std::atexit(removeLeftover);
}
