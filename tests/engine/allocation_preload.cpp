// Preloaded into the real brisalto program by the engine's allocation test:
// counts heap allocations from the FROM-th frame file renamed into place to
// the TO-th (BRISALTO_COUNT_FROM, BRISALTO_COUNT_TO) and then writes the
// counts, and the stacks of the first own ones, to BRISALTO_COUNT_REPORT.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tests/support/CountingAllocator.h"

namespace {
std::atomic<long> gRenames{0};

long Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
}

void Report() {
  const char* path = std::getenv("BRISALTO_COUNT_REPORT");
  const int fd = path != nullptr ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (fd < 0) {
    return;
  }
  char line[160];
  const int n = std::snprintf(line, sizeof line, "allocations %ld driver %ld own %ld\n",
                              counting::Allocations(), counting::DriverAllocations(),
                              counting::OwnAllocations());
  (void)!write(fd, line, static_cast<std::size_t>(n));
  counting::WriteFirstStacks(fd);
  close(fd);
}
}  // namespace

// Each frame file is renamed into place once it is complete.
extern "C" int rename(const char* from, const char* to) {
  const int result = renameat(AT_FDCWD, from, AT_FDCWD, to);
  const long done = gRenames.fetch_add(1) + 1;
  if (done == Setting("BRISALTO_COUNT_FROM")) {
    counting::Arm();
  } else if (done == Setting("BRISALTO_COUNT_TO")) {
    counting::Disarm();
    Report();
  }
  return result;
}
