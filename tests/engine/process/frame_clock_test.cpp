// Frame pacing arithmetic on an injected clock: exact deadlines over a long
// run, catching up after a short delay, re-anchoring after a stall.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/process/FrameClock.h"

namespace {

using namespace std::chrono_literals;
using TimePoint = FrameClock::TimePoint;

// The start lies away from the clock's zero, so a deadline reckoned from zero instead of from the
// start would not match.
constexpr TimePoint kStart = TimePoint{} + 1000s;
// A thirtieth of a second in whole nanoseconds.
constexpr FrameClock::Duration kInterval = 33333333ns;

TEST(FrameClock, FirstFrameIsDueAtTheStart) {
  const FrameClock clock(kInterval, kStart);
  EXPECT_EQ(clock.nextDeadline(), kStart);
}

TEST(FrameClock, DeadlinesStayOnTheGridOverAnHourOfFrames) {
  FrameClock clock(kInterval, kStart);
  // 108000 is 3600 s at 30 frames a second. The lateness cycles through 0 to 6 ms, well under an
  // interval, and must never add up in the deadlines.
  for (long long k = 1; k <= 108000; ++k) {
    // Each frame finishes a little after its deadline, by a varying amount.
    clock.frameDone(clock.nextDeadline() + std::chrono::microseconds(k % 7 * 1000));
    ASSERT_EQ(clock.nextDeadline(), kStart + kInterval * k);
  }
}

TEST(FrameClock, ALateFrameIsCaughtUpWithoutMovingTheGrid) {
  FrameClock clock(kInterval, kStart);
  // Multiplying before dividing keeps the fraction: 19 / 10 alone would be 1. At 1.9 intervals,
  // deadline 1 is 0.9 late, so it stands and the frame is due at once.
  clock.frameDone(kStart +
                  kInterval * 19 / 10);  // frame 0 done late, within one interval of deadline 1
  EXPECT_EQ(clock.nextDeadline(), kStart + kInterval);
  clock.frameDone(kStart + kInterval * 195 / 100);
  EXPECT_EQ(clock.nextDeadline(), kStart + kInterval * 2);
}

TEST(FrameClock, AStallReanchorsInsteadOfBursting) {
  FrameClock clock(kInterval, kStart);
  clock.frameDone(kStart);
  // At 6.5 intervals, deadline 2 is 4.5 behind, more than the one interval that is caught up, so
  // the grid starts afresh from here.
  const TimePoint afterStall = kStart + kInterval * 13 / 2;
  clock.frameDone(afterStall);
  EXPECT_EQ(clock.nextDeadline(), afterStall);  // one frame now, not five
  clock.frameDone(afterStall + 1ms);
  EXPECT_EQ(clock.nextDeadline(), afterStall + kInterval);
  clock.frameDone(afterStall + kInterval + 2ms);
  EXPECT_EQ(clock.nextDeadline(), afterStall + kInterval * 2);
}

TEST(FrameClock, ARestartAfterAHiddenTimeDrawsNowThenPacesFromThere) {
  FrameClock clock(kInterval, kStart);
  clock.frameDone(kStart + 1ms);
  const TimePoint shown = kStart + 10s;  // hidden meanwhile: no frames done
  // Without the restart, the frame done at shown + 5ms would count as the end of a stall, and the
  // next would be due at that same moment.
  clock.restart(shown);
  EXPECT_EQ(clock.nextDeadline(), shown);
  clock.frameDone(shown + 5ms);
  EXPECT_EQ(clock.nextDeadline(), shown + kInterval);  // not right away again
  clock.frameDone(shown + kInterval + 1ms);
  EXPECT_EQ(clock.nextDeadline(), shown + kInterval * 2);
}

TEST(FrameClock, ANewIntervalStartsFromNow) {
  FrameClock clock(kInterval, kStart);
  clock.frameDone(kStart + 1ms);
  // The new deadline is now plus the interval, 2 + 10 = 12 ms; the old one at about 33 ms is
  // dropped.
  clock.setInterval(10ms, kStart + 2ms);
  EXPECT_EQ(clock.nextDeadline(), kStart + 12ms);
  clock.frameDone(kStart + 12ms);
  EXPECT_EQ(clock.nextDeadline(), kStart + 22ms);
  // Starting again from here would give 25 ms; keeping 22 means that repeated calls do not push
  // the deadline away.
  clock.setInterval(10ms, kStart + 15ms);  // the same interval changes nothing
  EXPECT_EQ(clock.nextDeadline(), kStart + 22ms);
}

TEST(FrameClock, ZeroIntervalMeansEveryFrameIsDueNow) {
  FrameClock clock(FrameClock::Duration::zero(), kStart);
  clock.frameDone(kStart + 5ms);
  // Any moment not in the future will do, so this is no exact comparison.
  EXPECT_LE(clock.nextDeadline(), kStart + 5ms);
}

TEST(FrameClock, IntervalFromTheViewsSeconds) {
  EXPECT_EQ(IntervalFromSeconds(1.0 / 30.0), 33333333ns);
  EXPECT_EQ(IntervalFromSeconds(0.0), 0ns);
  EXPECT_EQ(IntervalFromSeconds(-1.0), 0ns);
  // NaN fails every ordered comparison, so a plain test for zero or less would let it through.
  EXPECT_EQ(IntervalFromSeconds(std::nan("")), 0ns);
  // Capped at an hour: so many seconds do not fit in integer nanoseconds.
  EXPECT_EQ(IntervalFromSeconds(1e300), 3600s);
  EXPECT_EQ(IntervalFromSeconds(INFINITY), 3600s);
}

TEST(FrameClock, DelayWinsOverTheViewsInterval) {
  EXPECT_EQ(PacingInterval(std::chrono::microseconds(20000), 1.0 / 30.0), 20ms);
  // A delay of zero is a choice of its own, no pacing; only an absent one falls back to the view's
  // interval.
  EXPECT_EQ(PacingInterval(std::chrono::microseconds(0), 1.0 / 30.0), 0ns);
  EXPECT_EQ(PacingInterval(std::nullopt, 1.0 / 30.0), 33333333ns);
}

TEST(FrameClock, TimeUntilADeadline) {
  const timespec later = TimeUntil(kStart + 1500ms, kStart);
  EXPECT_EQ(later.tv_sec, 1);
  EXPECT_EQ(later.tv_nsec, 500000000);
  // A deadline already past gives zero, as system calls that wait on a timespec refuse negative
  // fields.
  const timespec past = TimeUntil(kStart, kStart + 1ms);
  EXPECT_EQ(past.tv_sec, 0);
  EXPECT_EQ(past.tv_nsec, 0);
}

}  // namespace
