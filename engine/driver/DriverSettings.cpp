#include "engine/driver/DriverSettings.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Up to this many pixels a second one thread shades within about half of
// each interval, so no raster thread pays: 1280x720 or a little more at 30
// frames a second.
constexpr long long kCallingThreadOnly = 40'000'000;
// Beyond it, one raster thread for each of these, rounded up; at least two
// (one raster thread only moves the same work off the calling thread).
constexpr long long kPerRasterThread = 30'000'000;

}  // namespace

int RuleRasterThreads(long long pixelsPerSecond, int cpus) {
  if (pixelsPerSecond <= kCallingThreadOnly || cpus < 2) return 0;
  const long long wanted = (pixelsPerSecond + kPerRasterThread - 1) / kPerRasterThread;
  return static_cast<int>(std::clamp<long long>(wanted, 2, cpus));
}

int UsableCpus() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) return std::max(CPU_COUNT(&usable), 1);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1U));
}

void SetDriverThreads(long long pixelsPerFrame, std::chrono::microseconds interval) {
  if (std::getenv("LP_NUM_THREADS") != nullptr || pixelsPerFrame <= 0) return;
  const long long micros = std::max<long long>(interval.count(), 1);
  // Pixels a second, without overflow for any frame a driver can make.
  const long long perSecond =
      pixelsPerFrame > (1LL << 40) ? (1LL << 62) : pixelsPerFrame * 1'000'000 / micros;
  const int threads = RuleRasterThreads(perSecond, UsableCpus());
  (void)setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}
