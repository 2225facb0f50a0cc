// A display mode under an address-space limit is fitted to the size it will
// really draw at, which only the backend knows: the root of a large screen
// under a limit too small for it ends with one line naming that size and
// exit 1, not a crash in the driver's first draw. The child draws on its
// own thread (LP_NUM_THREADS=0) with 8 MiB stacks, so that what it needs
// does not move with the machine's CPUs: 8192x8192 needs some 850 MiB there,
// the default 1280x720 some 350.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "tests/engine/FaultChecks.h"
#include "tests/platform/display/XvfbServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

constexpr rlim_t kMiB = 1 << 20;

TEST(WindowLimit, TheRootOfALargeScreenIsFittedToItsOwnSize) {
#ifdef BRISALTO_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space up front";
#endif
  XvfbServer server(8192, 8192);
  ASSERT_TRUE(server.ok()) << server.error();
  ScratchDir scratch;
  Subprocess child({BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE, "--root", "--frames", "2"},
                   scratch.file("log.txt"),
                   ChildSetup{.env = {"DISPLAY=" + server.display(), "LP_NUM_THREADS=0"},
                              .limits = {{RLIMIT_AS, 700 * kMiB}, {RLIMIT_STACK, 8 * kMiB}}});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(120s), 1) << "128 + n is signal n: " << child.output();
  const std::string output = child.output();
  EXPECT_EQ(Lines(output), 1) << output;
  EXPECT_NE(output.find("brisalto: the address-space limit (ulimit -v) of 700 MiB is too small: "
                        "a 8192x8192 run needs about "),
            std::string::npos)
      << output;
}

}  // namespace
