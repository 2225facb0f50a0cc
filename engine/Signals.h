// SIGTERM and SIGINT ask the engine to stop: the handler only sets a flag and
// makes a pipe readable, so a loop sleeping in ppoll/poll on StopSignalFd()
// wakes at once (whichever thread took the signal) and leaves cleanly.
// main installs the handlers once, before any thread starts.
#pragma once

#include <signal.h>

#include <chrono>

#include "platform/foundation/Result.h"

// An error when the handlers or the pipe cannot be set up.
Result<void> InstallStopSignals();
[[nodiscard]] bool StopRequested();
// Readable once a stop was requested; -1 before InstallStopSignals.
[[nodiscard]] int StopSignalFd();

// Sleeps until deadline on the steady clock, or until a stop is requested.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

// Blocks the stop signals on the calling thread for the life of the guard,
// so threads started meanwhile inherit the mask and never take them.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
  ~StopSignalsBlocked();

 private:
  sigset_t _saved;
};
