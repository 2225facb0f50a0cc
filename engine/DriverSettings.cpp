#include "engine/DriverSettings.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// One llvmpipe thread draws a 1920 x 1080 frame of the cloth in well under
// one 1/30 s interval; each further thread takes another such share.
constexpr long long kPixelsPerThread = 1920LL * 1080LL;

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
