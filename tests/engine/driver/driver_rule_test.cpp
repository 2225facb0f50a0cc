// The driver's thread rule, directly.
#include <gtest/gtest.h>

#include "engine/driver/DriverSettings.h"

namespace {

// The driver's thread rule: the calling thread alone while it can draw the
// frames in about half the interval, then at least two raster threads, more
// as the pixels a second grow, never more than the CPUs, none on one CPU.
TEST(DriverThreadRule, GrowsWithThePixelsASecondWithinTheCpus) {
  struct Case {
    const char* what;
    long long pixelsPerSecond;
    int cpus;
    int threads;
  };
  constexpr long long k720p = 1280LL * 720 * 30;
  constexpr long long k1080p = 1920LL * 1080 * 30;
  constexpr long long k4k = 3840LL * 2160 * 30;
  const Case cases[] = {
      {"nothing", 0, 15, 0},
      {"the preview", 400LL * 300 * 30, 15, 0},
      {"1280x720", k720p, 15, 0},
      {"1280x720 at 60 a second", 2 * k720p, 15, 2},
      {"1920x1080", k1080p, 15, 3},
      {"1920x1080 on 4 CPUs", k1080p, 4, 3},
      {"1920x1080 on 2 CPUs", k1080p, 2, 2},
      {"1920x1080 on one CPU", k1080p, 1, 0},
      {"3840x2160", k4k, 15, 9},
      {"3840x2160 on 4 CPUs", k4k, 4, 4},
      {"beyond any frame", 1LL << 62, 15, 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleRasterThreads(c.pixelsPerSecond, c.cpus), c.threads) << c.what;
  }
}

}  // namespace
