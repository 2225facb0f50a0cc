#include "engine/process/Signals.h"

#include <fcntl.h>
#include <poll.h>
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

#include "engine/process/FrameClock.h"

namespace {
// The design's one piece of process state: what a signal handler may touch.
volatile sig_atomic_t gStopSignal = 0;
int gStopPipe[2] = {-1, -1};
// When the first stop arrived, in CLOCK_MONOTONIC (steady_clock's) nanoseconds.
std::atomic<std::int64_t> gStopNanoseconds{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "touched by a signal handler");

// Work begun before a stop may go on this long after it.
constexpr std::chrono::milliseconds kStopGrace{500};

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;
  std::int64_t none = 0;
  gStopNanoseconds.compare_exchange_strong(none, MonotonicNanoseconds());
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
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGALRM);
  return set;
}
}  // namespace

Result<void> InstallStopSignals() {
  if (gStopPipe[0] < 0 && pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Error(std::string("cannot set up signals: ") + std::strerror(errno));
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

int StopSignalFd() { return gStopPipe[0]; }

bool StopGraceOver(std::chrono::steady_clock::time_point since) {
  const std::int64_t stopped = gStopNanoseconds.load();
  if (stopped == 0) return false;
  const std::int64_t began =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
  const auto grace = std::chrono::duration_cast<std::chrono::nanoseconds>(kStopGrace).count();
  return MonotonicNanoseconds() - std::max(stopped, began) > grace;
}

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  while (!StopRequested()) {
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
