/*
 * Turns SIGTERM and SIGINT into a flag that loops test and a byte in a pipe that sleeps wait on.
 * Nothing here clears the flag or empties the pipe, so one signal cuts short every later sleep as
 * well. Once the program has wound down, EndByStopSignal lets the recorded signal end the process.
 */
#include "engine/Signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/FrameClock.h"

namespace {
// The design's one piece of process state: what a signal handler may touch.
volatile sig_atomic_t gStopSignal = 0;
int gStopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;
  // Set before the write, so a thread woken by the pipe already finds StopRequested true.
  gStopSignal = signal;
  const char byte = 1;
  // A full pipe already says "stop"; nothing to do about a short write.
  [[maybe_unused]] const auto ignored = write(gStopPipe[1], &byte, 1);
  errno = savedErrno;
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

Result<void> InstallStopSignals() {
  // The pipe must exist before the handlers do, and O_NONBLOCK keeps a handler from hanging when
  // it is full.
  if (gStopPipe[0] < 0 && pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Error(std::string("cannot set up signals: ") + std::strerror(errno));
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: sleeps return early
  if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
    return Error(std::string("cannot set up signals: ") + std::strerror(errno));
  }
  return {};
}

bool StopRequested() { return gStopSignal != 0; }

// Raising the signal again under its default action shows the parent a death by signal; stdio is
// flushed first because such a death skips it.
void EndByStopSignal() {
  const int signal = gStopSignal;
  if (signal == 0) {
    return;
  }
  (void)std::fflush(nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // A blocked signal would only stay pending, and raise would return.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

int StopSignalFd() { return gStopPipe[0]; }

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  while (!StopRequested()) {
    // ppoll may return early for another signal, so the time left is worked out afresh each round.
    const timespec left = TimeUntil(deadline, std::chrono::steady_clock::now());
    if (left.tv_sec == 0 && left.tv_nsec == 0) {
      return;
    }
    pollfd stop{StopSignalFd(), POLLIN, 0};
    ppoll(&stop, stop.fd < 0 ? 0 : 1, &left, nullptr);
  }
}

StopSignalsBlocked::StopSignalsBlocked() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, &_saved);
}

StopSignalsBlocked::~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &_saved, nullptr); }
