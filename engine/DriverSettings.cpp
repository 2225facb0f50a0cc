#include "engine/DriverSettings.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// One llvmpipe thread draws a 1366 x 768 frame of the cloth in about two
// thirds of a 1/30 s interval on a busy machine, a 1920 x 1080 one in more
// than an interval; each thread gets at most that many pixels.
constexpr long long kPixelsPerThread = 1366LL * 768LL;

}  // namespace

int FrugalRasterThreads(long long pixels, unsigned cpus) {
  const long long shares = (std::max(pixels, 1LL) + kPixelsPerThread - 1) / kPixelsPerThread;
  const long long most = std::max(cpus, 1U);
  return static_cast<int>(std::min(shares, most));
}

void ApplyDriverDefaults(long long pixels) {
  const int threads = FrugalRasterThreads(pixels, std::thread::hardware_concurrency());
  (void)setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}
