/*
 * Keeps a schedule as an anchor, an interval and a frame count; whatever moves the anchor also
 * zeroes the count, so the next deadline is the anchor itself.
 */
#include "engine/process/FrameClock.h"

#include <cmath>

FrameClock::FrameClock(Duration interval, TimePoint start) : _anchor(start), _interval(interval) {}

void FrameClock::frameDone(TimePoint now) {
  ++_index;
  // The count is already raised: at 33 ms from 0, a first frame done at 70 is 37 late and
  // re-anchors; at 60 it keeps the schedule.
  if (now - nextDeadline() > _interval) {
    _anchor = now;
    _index = 0;
  }
}

void FrameClock::setInterval(Duration interval, TimePoint now) {
  // An unchanged interval must not re-anchor, or repeated calls would keep pushing the deadline
  // back.
  if (interval == _interval) {
    return;
  }
  _interval = interval;
  _anchor = now + interval;
  _index = 0;
}

void FrameClock::restart(TimePoint now) {
  _anchor = now;
  _index = 0;
}

FrameClock::Duration IntervalFromSeconds(double seconds) {
  // Negated so that NaN, which fails every comparison, lands here too.
  if (!(seconds > 0)) {
    return FrameClock::Duration::zero();
  }
  // Capped before the cast, since infinity would overflow the integer tick count.
  const double capped = std::fmin(seconds, 3600.0);
  return std::chrono::duration_cast<FrameClock::Duration>(std::chrono::duration<double>(capped));
}

FrameClock::Duration PacingInterval(std::optional<std::chrono::microseconds> delay,
                                    double viewSeconds) {
  return delay ? std::chrono::duration_cast<FrameClock::Duration>(*delay)
               : IntervalFromSeconds(viewSeconds);
}

timespec TimeUntil(FrameClock::TimePoint deadline, FrameClock::TimePoint now) {
  using std::chrono::nanoseconds;
  const auto left = std::chrono::duration_cast<nanoseconds>(deadline - now).count();
  if (left <= 0) {
    return timespec{0, 0};
  }
  return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}
