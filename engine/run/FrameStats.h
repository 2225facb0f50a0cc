// What the frame loop's pacing looked like: frames presented, the time
// from the first present to the last, the longest interval between two and
// how many took more than two frame intervals, the
// mean time a frame took from the start of its drawing to its present, and
// how long the first one took from start. The frame loop feeds it each
// frame; a window's sink prints its one-line summary at exit with --fps, the
// headless sink says its own with the count.
#pragma once

#include <chrono>
#include <cstdio>

class FrameStats {
 public:
  using Clock = std::chrono::steady_clock;

  // start: when the process began its work (loading the bundle).
  explicit FrameStats(Clock::time_point start) : _start(start) {}

  // A frame drawn from began was presented at now, due interval after the
  // one before. Allocates nothing.
  void presented(Clock::time_point began, Clock::time_point now, Clock::duration interval);
  // The window was hidden and is shown again: the time from the last
  // present to the next is no interval (neither late nor the longest), and
  // the span and mean count only the time shown.
  void resumed() { _resumed = true; }

  // When the process began its work.
  [[nodiscard]] Clock::time_point start() const { return _start; }
  [[nodiscard]] long long frames() const { return _frames; }
  [[nodiscard]] Clock::duration longest() const { return _longest; }
  [[nodiscard]] long long late() const { return _late; }
  // One line: "brisalto: N frames in T s, mean interval X ms, longest Y ms,
  // K over two intervals, drawing W ms, first frame Z ms after start"; the
  // late count left out of a run not paced (--delay 0).
  void print(std::FILE* out) const;

 private:
  Clock::time_point _start;
  Clock::time_point _first;
  Clock::time_point _last;
  Clock::duration _longest{0};
  Clock::duration _drawing{0};
  Clock::duration _hidden{0};  // the gaps across hidden times
  long long _frames = 0;
  long long _late = 0;
  long long _gaps = 0;
  bool _resumed = false;
  bool _paced = true;
};
