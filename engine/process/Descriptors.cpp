#include "engine/process/Descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {
// Open at once at most, measured: 3 standard, 2 for the stop pipe, the X
// connection or the driver's, and one per frame being written (4 writers);
// with room to spare.
constexpr int kNeeded = 16;

bool gOutputWasClosed = false;
}  // namespace

bool OpenStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 1) gOutputWasClosed = true;
    // open() takes the lowest free number, which is fd: the ones below are open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

bool StandardOutputWasClosed() { return gOutputWasClosed; }

// Counted by taking them, as the limit alone does not say how many are in use.
Result<void> CheckFreeDescriptors() {
  int taken[kNeeded];
  int free = 0;
  while (free < kNeeded && (taken[free] = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0) ++free;
  for (int i = 0; i < free; ++i) close(taken[i]);
  int open = 0;
  for (int fd = 0; fd < 3; ++fd) open += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
  if (open + free >= kNeeded) return {};
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return Error("too few file descriptors: a run needs " + std::to_string(kNeeded) +
               ", this one can have " + std::to_string(open + free) + " (ulimit -n is " +
               std::to_string(limit.rlim_cur) + ")");
}
