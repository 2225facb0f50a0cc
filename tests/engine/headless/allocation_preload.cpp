// Preloaded into the real brisalto program by the engine's allocation test:
// counts heap allocations from the FROM-th frame file given its name to the
// TO-th (BRISALTO_COUNT_FROM, BRISALTO_COUNT_TO) and then writes the
// counts, and the stacks of the first own ones, to BRISALTO_COUNT_REPORT.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tests/support/CountingAllocator.h"

namespace {
std::atomic<long> gNamed{0};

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

void Named() {
  const long done = gNamed.fetch_add(1) + 1;
  if (done == Setting("BRISALTO_COUNT_FROM")) {
    counting::Arm();
  } else if (done == Setting("BRISALTO_COUNT_TO")) {
    counting::Disarm();
    Report();
  }
}
}  // namespace

// Each frame file takes its name once it is complete: linked into place, or
// renamed over an older file through a stand-in (".brisalto-..."), whose own
// link is no frame. The system calls do the work. (The parameters are named
// as in the C library's declarations, less their underscores; "new" needs one.)
extern "C" int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  const auto result = static_cast<int>(syscall(SYS_linkat, fromfd, from, tofd, to, flags));
  if (result == 0 && std::strstr(to, "/.brisalto-") == nullptr) Named();
  return result;
}

extern "C" int rename(const char* old, const char* _new) {
  const auto result = static_cast<int>(syscall(SYS_renameat, AT_FDCWD, old, AT_FDCWD, _new));
  if (result == 0) Named();
  return result;
}
