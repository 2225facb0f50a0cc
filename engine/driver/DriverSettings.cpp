#include "engine/driver/DriverSettings.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/driver/UsableCpus.h"

namespace {

// Each count is the cheapest that would still hold twice the rate asked
// (the margin for a core half as fast as those measured). Up to this many
// pixels a second the calling thread alone draws them twice over, so no
// raster thread pays: up to 1920x1080 at 30 frames a second.
constexpr long long kCallingThreadOnly = 63'000'000;
// Beyond it, one raster thread for each of these, rounded up; at least two
// (one raster thread only moves the same work off the calling thread, and
// draws no faster), and at most one more than the usable CPUs: with the
// calling thread's own share of each frame beside them, one thread more
// than the CPUs keeps every CPU drawing to the end of the frame.
constexpr long long kPerRasterThread = 50'000'000;

// llvmpipe starts no more raster threads than this, whatever is asked.
constexpr long long kDriversMostRasterThreads = 32;

}  // namespace

int RuleRasterThreads(long long pixelsPerSecond, int cpus) {
  if (pixelsPerSecond <= kCallingThreadOnly || cpus < 2) return 0;
  const long long wanted = (pixelsPerSecond + kPerRasterThread - 1) / kPerRasterThread;
  return static_cast<int>(std::clamp<long long>(wanted, 2, cpus + 1LL));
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

int DriversRasterThreads() {
  const int cpus = CpusInMask();
  long long threads = cpus > 1 ? cpus : 0;
  if (const char* set = std::getenv("LP_NUM_THREADS"); set != nullptr) {
    char* end = nullptr;
    const long asked = std::strtol(set, &end, 0);
    if (end != set) threads = static_cast<unsigned>(asked);
  }
  return static_cast<int>(std::min(threads, kDriversMostRasterThreads));
}
