// The driver's thread rule, directly.
#include <gtest/gtest.h>

#include "engine/driver/DriverSettings.h"

namespace {

// The driver's thread rule: the calling thread alone while it can draw the
// frames twice over, then at least two raster threads, more as the pixels a
// second grow, never more than one beyond the CPUs, none on one CPU.
TEST(DriverThreadRule, GrowsWithThePixelsASecondWithinTheCpus) {
  struct Case {
    const char* what;
    long long pixelsPerSecond;
    int cpus;
    int threads;
  };
  constexpr long long k720p = 1280LL * 720 * 30;
  constexpr long long k1080p = 1920LL * 1080 * 30;
  constexpr long long k1440p = 2560LL * 1440 * 30;
  constexpr long long k4k = 3840LL * 2160 * 30;
  const Case cases[] = {
      {"nothing", 0, 15, 0},
      {"the preview", 400LL * 300 * 30, 15, 0},
      {"1280x720", k720p, 15, 0},
      {"1280x720 at 60 a second", 2 * k720p, 15, 0},
      {"1920x1080", k1080p, 15, 0},
      {"1920x1080 at 60 a second", 2 * k1080p, 15, 3},
      {"2560x1440", k1440p, 15, 3},
      {"2560x1440 on 4 CPUs", k1440p, 4, 3},
      {"2560x1440 on 2 CPUs", k1440p, 2, 3},
      {"2560x1440 on one CPU", k1440p, 1, 0},
      {"3840x2160", k4k, 15, 5},
      {"3840x2160 on 4 CPUs", k4k, 4, 5},
      {"3840x2160 on 2 CPUs", k4k, 2, 3},
      {"beyond any frame", 1LL << 62, 15, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleRasterThreads(c.pixelsPerSecond, c.cpus), c.threads) << c.what;
  }
}

}  // namespace
