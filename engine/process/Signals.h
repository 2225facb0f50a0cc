// SIGTERM, SIGINT, SIGHUP and SIGALRM ask the engine to stop: the handler
// only notes the time, sets a flag and makes a pipe readable, so a loop
// sleeping in ppoll/poll on StopSignalFd() wakes at once (whichever thread
// took the signal) and leaves cleanly. SIGPIPE and SIGXFSZ are ignored, so a
// closed standard error or a file-size limit is a failed write the engine
// reports, not a silent death. main installs the handlers once, before any
// thread starts, and once all is cleaned up ends the process by the signal
// that asked it to stop, as programs that catch one conventionally do (a
// parent then sees the signal). A stop the engine cannot act on (it waits in
// a call that does not return: a frozen display server, a long decode or
// draw) ends the process by that signal anyway, just short of a second
// after it arrived, from a timer the first stop arms.
#pragma once

#include <signal.h>

#include <chrono>

#include "platform/framework/foundation/Result.h"

// An error when the handlers, the pipe or the stop's timer cannot be set up.
Result<void> InstallStopSignals();
[[nodiscard]] bool StopRequested();
// After a stop signal: restores its default action and raises it, so the
// process ends by it (what is buffered on stdout is written first). Without
// one it returns at once.
void EndByStopSignal();
// Readable once a stop was requested; -1 before InstallStopSignals.
[[nodiscard]] int StopSignalFd();
// True once a stop was requested, and both it and since (when the work at
// hand began: a frame's draw, its write) lie longer ago than the grace a stop
// gives work to finish in: a small frame drawn or written after the stop is
// still done, a large one given up, so that the program ends within a second
// of a stop at any frame size.
[[nodiscard]] bool StopGraceOver(std::chrono::steady_clock::time_point since);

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
