// The engine's pacing summary (--fps on a display), directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/run/FrameStats.h"

namespace {

using namespace std::chrono_literals;

std::string Printed(const FrameStats& stats) {
  char text[256] = {};
  std::FILE* out = fmemopen(text, sizeof text - 1, "w");
  stats.print(out);
  std::fclose(out);
  return text;
}

TEST(FrameStats, CountsFramesMeanAndLongestIntervalAndFirstFrame) {
  const FrameStats::Clock::time_point start{};
  FrameStats stats(start);
  // Presents at 100, 133, 166, 250 and 283 ms; drawing 10 ms each; the
  // 84 ms between 166 and 250 is more than two 33 ms intervals, 66 is not.
  for (const auto at : {100ms, 133ms, 166ms, 250ms, 283ms}) {
    stats.presented(start + at - 10ms, start + at, 33ms);
  }
  EXPECT_EQ(stats.frames(), 5);
  EXPECT_EQ(stats.longest(), 84ms);
  EXPECT_EQ(stats.late(), 1);
  EXPECT_EQ(Printed(stats),
            "brisalto: 5 frames in 0.18 s, mean interval 45.75 ms, longest 84.00 ms, 1 over two "
            "intervals, drawing 10.00 ms, first frame 100 ms after start\n");
}

TEST(FrameStats, TheTimeHiddenIsNoIntervalNorShownTime) {
  const FrameStats::Clock::time_point start{};
  FrameStats stats(start);
  // Presents at 100 and 133 ms, hidden for ten seconds, shown again and
  // presented at 10.2 s and 10.233 s: three intervals of 33 ms, none late.
  for (const auto at : {100ms, 133ms}) stats.presented(start + at - 10ms, start + at, 33ms);
  stats.resumed();
  for (const auto at : {10200ms, 10233ms}) stats.presented(start + at - 10ms, start + at, 33ms);
  EXPECT_EQ(stats.frames(), 4);
  EXPECT_EQ(stats.longest(), 33ms);
  EXPECT_EQ(stats.late(), 0);
  EXPECT_EQ(Printed(stats),
            "brisalto: 4 frames in 0.07 s, mean interval 33.00 ms, longest 33.00 ms, 0 over two "
            "intervals, drawing 10.00 ms, first frame 100 ms after start\n");
}

TEST(FrameStats, NoFrameAndOneFrameHaveNoInterval) {
  const FrameStats::Clock::time_point start{};
  FrameStats stats(start);
  EXPECT_EQ(Printed(stats),
            "brisalto: 0 frames in 0.00 s, mean interval 0.00 ms, longest 0.00 ms, 0 over two "
            "intervals, drawing 0.00 ms, first frame 0 ms after start\n");
  stats.presented(start + 40ms, start + 50ms, 33ms);
  EXPECT_EQ(stats.longest(), 0ms);
  EXPECT_EQ(Printed(stats),
            "brisalto: 1 frame in 0.00 s, mean interval 0.00 ms, longest 0.00 ms, 0 over two "
            "intervals, drawing 10.00 ms, first frame 50 ms after start\n");
}

// Not paced (--delay 0), no frame is late: the line says nothing of it.
TEST(FrameStats, AnUnpacedRunSaysNothingOfLateFrames) {
  const FrameStats::Clock::time_point start{};
  FrameStats stats(start);
  for (const auto at : {100ms, 110ms, 150ms}) stats.presented(start + at - 5ms, start + at, 0ms);
  EXPECT_EQ(stats.late(), 0);
  EXPECT_EQ(Printed(stats),
            "brisalto: 3 frames in 0.05 s, mean interval 25.00 ms, longest 40.00 ms, "
            "drawing 5.00 ms, first frame 100 ms after start\n");
}

}  // namespace
