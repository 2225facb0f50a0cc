#include "engine/process/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {
// The design's one piece of process state: what a signal handler may touch.
volatile sig_atomic_t gStopSignal = 0;
int gStopPipe[2] = {-1, -1};
// When the first stop arrived, in CLOCK_MONOTONIC (steady_clock's) nanoseconds.
std::atomic<std::int64_t> gStopNanoseconds{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "touched by a signal handler");

// Work begun before a stop may go on this long after it.
constexpr std::chrono::milliseconds kStopGrace{500};

// A stop not acted on this long after it arrived (the process sits in a
// call that waits for a frozen display server, a picture's decoding, a frame
// the driver draws) ends the process there: what could be cleaned up by then
// was, and what the kernel takes back at exit needs nothing more. Short of a
// second, so that the end comes within one.
constexpr long kStopDeadlineNanoseconds = 900'000'000;
// The timer that ends it: made once, armed by the first stop, from the
// handler (timer_settime is async-signal-safe, timer_create is not). Its
// signal is a real-time one nothing else here uses.
timer_t gStopTimer{};
bool gStopTimerMade = false;
int gStopTimerSignal = 0;

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;
  std::int64_t none = 0;
  const bool first = gStopNanoseconds.compare_exchange_strong(none, MonotonicNanoseconds());
  if (first) gStopSignal = signal;
  if (first && gStopTimerMade) {
    itimerspec once{};
    once.it_value.tv_nsec = kStopDeadlineNanoseconds;
    timer_settime(gStopTimer, 0, &once, nullptr);
  }
  const char byte = 1;
  // A full pipe already says "stop"; nothing to do about a short write.
  [[maybe_unused]] const auto ignored = write(gStopPipe[1], &byte, 1);
  errno = savedErrno;
}

// Ends the process by signal with its default action (async-signal-safe).
void RaiseWithItsDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

// The stop's deadline passed: the process ends by the stop signal now, from
// whichever thread takes the timer's signal, with only async-signal-safe calls.
// The same signal sent by someone else, with no stop asked for, is ignored.
extern "C" void OnStopDeadline(int) {
  const int signal = gStopSignal;
  if (signal == 0) return;
  RaiseWithItsDefault(signal);
  _exit(128 + signal);  // not reached: the default action ends the process
}

Result<void> MakeStopTimer() {
  gStopTimerSignal = SIGRTMIN;
  struct sigaction action {};
  action.sa_handler = OnStopDeadline;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a stray one interrupts nothing
  if (sigaction(gStopTimerSignal, &action, nullptr) != 0) {
    return Error(std::string("cannot set up signals: ") + std::strerror(errno));
  }
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = gStopTimerSignal;
  if (timer_create(CLOCK_MONOTONIC, &event, &gStopTimer) != 0) {
    return Error(std::string("cannot set up signals: ") + std::strerror(errno));
  }
  gStopTimerMade = true;
  return {};
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGALRM);
  return set;
}
}  // namespace

Result<void> InstallStopSignals() {
  if (gStopPipe[0] < 0 && pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Error(std::string("cannot set up signals: ") + std::strerror(errno));
  }
  if (!gStopTimerMade) {
    if (Result<void> made = MakeStopTimer(); !made) return made;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: sleeps return early
  for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGALRM}) {
    if (sigaction(stop, &action, nullptr) != 0) {
      return Error(std::string("cannot set up signals: ") + std::strerror(errno));
    }
  }
  // A mask handed down by whoever started the process would hold a stop
  // back for ever: this thread takes the stops and the stop's own timer.
  sigset_t taken = StopSet();
  sigaddset(&taken, gStopTimerSignal);
  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
    return Error(std::string("cannot set up signals: ") + std::strerror(errno));
  }
  return {};
}

bool StopRequested() { return gStopSignal != 0; }

void EndByStopSignal() {
  const int signal = gStopSignal;
  if (signal == 0) {
    return;
  }
  (void)std::fflush(nullptr);
  RaiseWithItsDefault(signal);
}

int StopSignalFd() { return gStopPipe[0]; }

bool StopGraceOver(std::chrono::steady_clock::time_point since) {
  const std::int64_t stopped = gStopNanoseconds.load();
  if (stopped == 0) return false;
  const std::int64_t began =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
  const auto grace = std::chrono::duration_cast<std::chrono::nanoseconds>(kStopGrace).count();
  return MonotonicNanoseconds() - std::max(stopped, began) > grace;
}

StopSignalsBlocked::StopSignalsBlocked() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, &_saved);
}

StopSignalsBlocked::~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &_saved, nullptr); }
