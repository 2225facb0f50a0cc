#include "engine/process/ResourceLimits.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long long kMiB = 1 << 20;
// The libraries, the driver's compiler and its caches, measured at about
// 240 MiB with one malloc arena; with room to spare.
constexpr long long kBase = 320 * kMiB;

// llvmpipe starts no more raster threads than this, whatever is asked.
constexpr long long kDriversMostRasterThreads = 32;

// llvmpipe's raster threads: LP_NUM_THREADS, or one per CPU, within its own
// bound (so that a huge value probes no more threads than it would start).
long long RasterThreads() {
  const char* set = std::getenv("LP_NUM_THREADS");
  const long long asked = set != nullptr && *set != '\0'
                              ? std::atoll(set)
                              : static_cast<long long>(std::thread::hardware_concurrency());
  return std::clamp(asked, 0LL, kDriversMostRasterThreads);
}

// Each raster thread comes with a helper of its own, and the shader cache
// has one more.
long long DriverThreads(long long raster) { return 2 * raster + 1; }

void* IdleUntilReleased(void* fd) {
  char byte;
  [[maybe_unused]] const auto ended = read(*static_cast<int*>(fd), &byte, 1);
  return nullptr;
}

// How many more threads can be started now, up to most: counted by
// starting them (small, idle until told to end), as the limit counts every
// process and thread of the user's.
long long StartableThreads(long long most) {
  int release[2];
  if (pipe(release) != 0) return most;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 << 10);
  std::vector<pthread_t> started;
  for (pthread_t thread{}; static_cast<long long>(started.size()) < most;) {
    if (pthread_create(&thread, &attributes, IdleUntilReleased, &release[0]) != 0) break;
    started.push_back(thread);
  }
  close(release[1]);
  for (const pthread_t thread : started) pthread_join(thread, nullptr);
  close(release[0]);
  pthread_attr_destroy(&attributes);
  return static_cast<long long>(started.size());
}

long long StackBytes() {
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) return 8 * kMiB;
  return static_cast<long long>(stack.rlim_cur);
}

// What a run needs before its own frame buffers (whose lack it reports
// itself): the base, every thread's stack, and the drawing buffer.
long long Needed(const RunFootprint& run) {
  const long long threads = run.engineThreads + DriverThreads(RasterThreads());
  const long long frame = 4LL * run.width * run.height * run.surfaces * run.frameBuffers;
  return kBase + threads * StackBytes() + frame;
}

}  // namespace

Result<void> FitAddressSpace(const RunFootprint& run) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  mallopt(M_ARENA_MAX, 1);
  const long long needed = Needed(run);
  if (static_cast<long long>(limit.rlim_cur) >= needed) return {};
  return Error(
      "the address-space limit (ulimit -v) of " + std::to_string(limit.rlim_cur / kMiB) +
      " MiB is too small: a " + std::to_string(run.width) + "x" + std::to_string(run.height) +
      (run.surfaces > 1 ? " run on " + std::to_string(run.surfaces) + " outputs" : " run") +
      " needs about " + std::to_string(needed / kMiB) + " MiB");
}

long long FittingRasterThreads(long long raster, int ownThreads) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return raster;
  const long long wanted = DriverThreads(raster) + ownThreads;
  const long long startable = StartableThreads(wanted);
  if (startable >= wanted) return raster;
  return std::min(std::max((startable - ownThreads - 1) / 2, 0LL), raster);
}

bool AddressSpaceLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

void FitDriverThreads(int ownThreads) {
  const long long raster = RasterThreads();
  const long long fitting = FittingRasterThreads(raster, ownThreads);
  if (fitting < raster) (void)setenv("LP_NUM_THREADS", std::to_string(fitting).c_str(), 1);
}
