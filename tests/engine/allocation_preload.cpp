// Preloaded into the real brisalto program by the engine's allocation test:
// counts heap allocations from the FROM-th frame file renamed into place to
// the TO-th (BRISALTO_COUNT_FROM, BRISALTO_COUNT_TO) and then writes the
// counts, and the stacks of the first own ones, to BRISALTO_COUNT_REPORT.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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
  if (fd >= 0) {
    counting::WriteReport(fd);
    close(fd);
  }
}
}  // namespace

// Each frame file is renamed into place once it is complete; the system call
// itself does the renaming. (The parameters are named as in the C library's
// declaration, less its underscores; "new" needs one.)
extern "C" int rename(const char* old, const char* _new) {
  const auto result = static_cast<int>(syscall(SYS_renameat, AT_FDCWD, old, AT_FDCWD, _new));
  const long done = gRenames.fetch_add(1) + 1;
  if (done == Setting("BRISALTO_COUNT_FROM")) {
    counting::Arm();
  } else if (done == Setting("BRISALTO_COUNT_TO")) {
    counting::Disarm();
    Report();
  }
  return result;
}
