// Frame pacing on the steady clock: frame k is due at start + k * interval,
// so the rate does not drift; after a stall longer than one interval the
// schedule starts again from now instead of bursting the missed frames.
// The frame loop asks it for the next deadline and sleeps (polls) until then.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>

// The interval a saver asks for unless it says otherwise (1/30 s): what the
// engine paces by and fits the driver to before a view tells its own, and
// --delay's default.
inline constexpr std::chrono::microseconds kSaversInterval{33'333};

class FrameClock {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;

  // The first frame is due at start.
  FrameClock(Duration interval, TimePoint start);

  [[nodiscard]] TimePoint nextDeadline() const { return _anchor + _interval * _index; }
  [[nodiscard]] Duration interval() const { return _interval; }
  // A frame was done at now: the next one is due one interval after the
  // last deadline, or right away (and the schedule re-anchored) when now is
  // already more than one interval past that.
  void frameDone(TimePoint now);
  // A new interval takes effect from the next frame, measured from now.
  void setInterval(Duration interval, TimePoint now);
  // After a time of no frames (the window hidden): the next frame is due at
  // now and the schedule runs from there, with no frames to catch up.
  void restart(TimePoint now);

 private:
  TimePoint _anchor;
  Duration _interval;
  long long _index = 0;
};

// The view's interval in seconds as a clock duration; nonsense (negative,
// not a number) means no wait, and more than an hour is held to an hour.
FrameClock::Duration IntervalFromSeconds(double seconds);
// What the frame loop paces by: the interval --delay gave, else the view's own
// (its animationTimeInterval, in seconds).
FrameClock::Duration PacingInterval(std::optional<std::chrono::microseconds> delay,
                                    double viewSeconds);
// Time left until deadline as a timespec for ppoll or clock_nanosleep (zero
// when it has passed).
timespec TimeUntil(FrameClock::TimePoint deadline, FrameClock::TimePoint now);
