#include "engine/process/ResourceLimits.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "engine/driver/DriverSettings.h"

namespace {

constexpr long long kMiB = 1 << 20;
// The libraries, the driver's compiler and its caches, measured at about
// 240 MiB with one malloc arena; with room to spare.
constexpr long long kBase = 320 * kMiB;

// Each raster thread comes with a helper of its own, and the shader cache
// has one more.
long long DriverThreads(long long raster) { return 2 * raster + 1; }

// The threads of process pid when its real user is user, else 0.
long long ThreadsOfUsers(const char* pid, uid_t user) {
  const std::string path = std::string("/proc/") + pid + "/status";
  std::FILE* status = std::fopen(path.c_str(), "re");
  if (status == nullptr) return 0;
  unsigned long uid = static_cast<unsigned long>(-1);
  long long threads = 0;
  for (char line[256]; std::fgets(line, sizeof line, status) != nullptr;) {
    if (std::strncmp(line, "Uid:", 4) == 0) uid = std::strtoul(line + 4, nullptr, 10);
    if (std::strncmp(line, "Threads:", 8) == 0) {
      threads = std::atoll(line + 8);
      break;  // after Uid
    }
  }
  std::fclose(status);
  return uid == user ? threads : 0;
}

// What the limit on processes counts: every thread of every process of this
// user's (by real user ID), as /proc shows them. More than the limit counts
// where the user also runs in other user namespaces, which makes the fit
// careful, never short.
long long UsersThreads() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  long long threads = 0;
  while (const dirent* entry = readdir(proc)) {
    if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) != 0) {
      threads += ThreadsOfUsers(entry->d_name, getuid());
    }
  }
  closedir(proc);
  return threads;
}

// Every thread of the system's, in every namespace (/proc/loadavg's
// "running/all"): no fewer than the user's, and one file to read; a number
// beyond any limit when it cannot be read.
long long SystemsThreads() {
  long long all = -1;
  if (std::FILE* load = std::fopen("/proc/loadavg", "re"); load != nullptr) {
    if (std::fscanf(load, "%*s %*s %*s %*d/%lld", &all) != 1) all = -1;
    std::fclose(load);
  }
  return all >= 0 ? all : std::numeric_limits<long long>::max() / 2;
}

// How many of raster threads the driver can start beside ownThreads of the
// engine's: all without a limit on processes, fewer (0 at worst) under one.
long long FittingRasterThreads(long long raster, int ownThreads) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return raster;
  const auto most = static_cast<long long>(limit.rlim_cur);
  const long long wanted = DriverThreads(raster) + ownThreads;
  // Most limits leave room even for every thread there is (a scan of /proc
  // costs some milliseconds).
  if (most - SystemsThreads() >= wanted) return raster;
  const long long room = most - UsersThreads();
  if (room >= wanted) return raster;
  return std::clamp((room - ownThreads - 1) / 2, 0LL, raster);
}

long long StackBytes() {
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) return 8 * kMiB;
  return static_cast<long long>(stack.rlim_cur);
}

// What a run needs before its own frame buffers (whose lack it reports
// itself): the base, every thread's stack, and the drawing buffer.
long long Needed(const RunFootprint& run) {
  const long long threads = run.engineThreads + DriverThreads(DriversRasterThreads());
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
  // Rounded up: a limit of what the line says is enough.
  return Error(
      "the address-space limit (ulimit -v) of " + std::to_string(limit.rlim_cur / kMiB) +
      " MiB is too small: a " + std::to_string(run.width) + "x" + std::to_string(run.height) +
      (run.surfaces > 1 ? " run on " + std::to_string(run.surfaces) + " outputs" : " run") +
      " needs about " + std::to_string((needed + kMiB - 1) / kMiB) + " MiB");
}

bool AddressSpaceLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

void FitDriverThreads(int ownThreads) {
  const long long raster = DriversRasterThreads();
  const long long fitting = FittingRasterThreads(raster, ownThreads);
  if (fitting < raster) (void)setenv("LP_NUM_THREADS", std::to_string(fitting).c_str(), 1);
}
