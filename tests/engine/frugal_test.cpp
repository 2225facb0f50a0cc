// The engine's frugal parts directly: the rasteriser thread count it picks,
// that a user's LP_NUM_THREADS is left alone, and the pacing summary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/DriverSettings.h"
#include "engine/FrameStats.h"

namespace {

using namespace std::chrono_literals;

// The expected counts fit the pixel count divided by 1366 * 768, rounded up, then held between 1
// and the CPU count. 2560 * 1440 is about 3.5 such screens, so 4 threads; one extra row at 1366 *
// 769 already asks for 2. Zero pixels or zero CPUs still give 1.
TEST(FrugalRasterThreads, OneThreadPerLaptopScreenOfPixelsHeldToTheCpus) {
  struct Case {
    long long pixels;
    unsigned cpus;
    int threads;
  };
  const Case cases[] = {
      {0, 8, 1},           {64 * 48, 8, 1},      {1280 * 720, 15, 1},       {1366 * 768, 15, 1},
      {1366 * 769, 15, 2}, {1920 * 1080, 15, 2}, {2560 * 1440, 15, 4},      {3840 * 2160, 15, 8},
      {3840 * 2160, 2, 2}, {7680 * 4320, 0, 1},  {16384LL * 16384, 64, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrugalRasterThreads(c.pixels, c.cpus), c.threads) << c.pixels << " on " << c.cpus;
  }
}

class DriverDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = std::getenv("LP_NUM_THREADS");
    // Set but empty differs from unset, so a flag is kept beside the text for TearDown to restore
    // either state exactly.
    _had = value != nullptr;
    // Copied, because the pointer from getenv may not survive the setenv and unsetenv calls in the
    // tests.
    if (_had) _saved = value;
  }
  void TearDown() override {
    if (_had) {
      setenv("LP_NUM_THREADS", _saved.c_str(), 1);
    } else {
      unsetenv("LP_NUM_THREADS");
    }
  }

 private:
  bool _had = false;
  std::string _saved;
};

TEST_F(DriverDefaults, SetsTheFrugalCountWhenUnset) {
  unsetenv("LP_NUM_THREADS");
  // Less than one laptop screen of pixels, so the count is 1 whatever CPUs the test machine has.
  ApplyDriverDefaults(1280 * 720);
  ASSERT_NE(std::getenv("LP_NUM_THREADS"), nullptr);
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "1");
}

TEST_F(DriverDefaults, KeepsWhatTheUserSetEvenEmpty) {
  // A computed count is at least 1, so "0" and "" would show an overwrite on every machine, while
  // "3" could match by chance where three CPUs cap the count.
  for (const char* mine : {"3", "0", ""}) {
    setenv("LP_NUM_THREADS", mine, 1);
    ApplyDriverDefaults(3840 * 2160);
    EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), mine);
  }
}

std::string Printed(const FrameStats& stats) {
  char text[256] = {};
  // One byte less than the zeroed buffer, so the text stays terminated even when the stream fills
  // up.
  std::FILE* out = fmemopen(text, sizeof text - 1, "w");
  stats.print(out);
  // The stream is buffered; closing it flushes the text into the array before it is read.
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
  // Shown time runs from the first present to the last: 283 - 100 = 183 ms, over four intervals
  // 45.75 ms.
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
  // Without this call the gap from 133 ms to 10200 ms would count as a late interval of 10067 ms.
  stats.resumed();
  for (const auto at : {10200ms, 10233ms}) stats.presented(start + at - 10ms, start + at, 33ms);
  EXPECT_EQ(stats.frames(), 4);
  EXPECT_EQ(stats.longest(), 33ms);
  EXPECT_EQ(stats.late(), 0);
  // Two intervals of 33 ms make 66 ms, printed as 0.07 s; the mean divides by those two, not by
  // frames less one.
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
  // The 50 ms from start to the first present are reported as the first frame's delay, not as an
  // interval.
  EXPECT_EQ(stats.longest(), 0ms);
  EXPECT_EQ(Printed(stats),
            "brisalto: 1 frame in 0.00 s, mean interval 0.00 ms, longest 0.00 ms, 0 over two "
            "intervals, drawing 10.00 ms, first frame 50 ms after start\n");
}

}  // namespace
