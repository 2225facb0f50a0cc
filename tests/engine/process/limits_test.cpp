// The real program fitted to its resource limits: any LP_NUM_THREADS the
// driver can read is fitted to a limit on processes as the driver reads it
// (no run waits for ever on a raster thread that never started); under an
// address-space limit, more room never refuses what less allows, and the
// need a refusal states is enough.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/engine/FaultChecks.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

constexpr rlim_t kMiB = 1 << 20;

std::vector<std::string> Headless(const std::string& size, const std::string& output) {
  return {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE, "--headless", "--frames", "3",
          "--size",     size,       "--output",      output};
}

// Read as the driver reads it, each of these asks for its most (32 raster
// threads, each with a helper), or for a count of the mask's CPUs: under
// ulimit -u 30 each is cut to what can start, and the run writes its frames.
TEST(ProcessLimit, AnyCountTheDriverReadsIsFittedToTheLimit) {
  const ScratchDir scratch;
  const char* const counts[] = {"-1", "0x20", "-2147483648", "040", "99999999999999999999",
                                "",   "32"};
  std::vector<std::unique_ptr<Subprocess>> running;
  for (const char* count : counts) {
    const std::string name = std::to_string(running.size());
    running.push_back(std::make_unique<Subprocess>(
        Headless("64x48", scratch.file(name)), scratch.file("log-" + name),
        ChildSetup{.env = {std::string("LP_NUM_THREADS=") + count},
                   .limits = {{RLIMIT_NPROC, 30}},
                   .ownUserNamespace = true}));
  }
  for (std::size_t i = 0; i < running.size(); ++i) {
    SCOPED_TRACE(std::string("LP_NUM_THREADS=") + counts[i]);
    EXPECT_EQ(running[i]->wait(60s), 0) << "still running after a minute: " << running[i]->output();
    EXPECT_NE(running[i]->output().find("wrote 3 frames"), std::string::npos)
        << running[i]->output();
  }
}

// The limit counts every thread of the user's: with another run of the
// user's holding 12 raster threads (25 of the driver's) under ulimit -u 40,
// a second run asking for 8 is cut to what the first leaves, and writes its
// frames. Both in one user namespace of their own, so that only they count.
TEST(ProcessLimit, TheUsersOtherThreadsAreCounted) {
  const ScratchDir scratch;
  // The first run writes frames until the second has ended (at most 20 s);
  // the second is ended by force after 30 s, as a run that waits for ever.
  const std::string script =
      "LP_NUM_THREADS=12 \"$1\" --bundle \"$2\" --headless --frames 600 --size 64x48 "
      "--output \"$3\" & first=$!\n"
      "for i in $(seq 200); do [ -e \"$3/frame-0001.png\" ] && break; sleep 0.05; done\n"
      "LP_NUM_THREADS=8 timeout -s KILL 30 \"$1\" --bundle \"$2\" --headless --frames 3 "
      "--size 64x48 --output \"$4\"\n"
      "code=$?; kill $first; wait $first; exit $code\n";
  Subprocess both({"/bin/sh", "-c", script, "sh", BRISALTO_EXE, BRISALTO_BUNDLE,
                   scratch.file("first"), scratch.file("second")},
                  scratch.file("log.txt"),
                  ChildSetup{.limits = {{RLIMIT_NPROC, 40}}, .ownUserNamespace = true});
  EXPECT_EQ(both.wait(60s), 0) << "137 is the second run ended by force: " << both.output();
  EXPECT_NE(both.output().find("wrote 3 frames"), std::string::npos) << both.output();
}

// Headless 3840x2160 on the calling thread (a count fixed for the child, so
// that the need does not move with the CPUs): the need a too small limit
// states, and from one below it to 160 MiB above, every limit runs or
// refuses as a smaller one did; the stated need runs.
TEST(AddressSpace, MoreRoomNeverRefusesWhatLessAllowsAndTheStatedNeedIsEnough) {
#ifdef BRISALTO_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space up front";
#endif
  const ScratchDir scratch;
  const auto setup = [](rlim_t mib) {
    return ChildSetup{.env = {"LP_NUM_THREADS=0"},
                      .limits = {{RLIMIT_AS, mib * kMiB}, {RLIMIT_STACK, 8 * kMiB}}};
  };
  Subprocess small(Headless("3840x2160", scratch.file("small")), scratch.file("small.txt"),
                   setup(100));
  ASSERT_EQ(small.wait(60s), 1) << small.output();
  std::smatch need;
  const std::string said = small.output();
  ASSERT_TRUE(std::regex_search(said, need, std::regex("needs about ([0-9]+) MiB"))) << said;
  const rlim_t needed = std::stoul(need[1]);

  constexpr int kAtOnce = 6;
  std::vector<rlim_t> limits;
  for (rlim_t mib = needed - 1; mib <= needed + 160; mib += mib < needed + 8 ? 1 : 4) {
    limits.push_back(mib);
  }
  bool refusedBefore = true;
  for (std::size_t first = 0; first < limits.size(); first += kAtOnce) {
    std::vector<std::unique_ptr<Subprocess>> running;
    const std::size_t end = std::min(first + kAtOnce, limits.size());
    for (std::size_t i = first; i < end; ++i) {
      const std::string name = std::to_string(limits[i]);
      running.push_back(std::make_unique<Subprocess>(Headless("3840x2160", scratch.file(name)),
                                                     scratch.file(name + ".txt"),
                                                     setup(limits[i])));
    }
    for (std::size_t i = first; i < end; ++i) {
      Subprocess& child = *running[i - first];
      const int code = child.wait(60s);
      const std::string output = child.output();
      SCOPED_TRACE("ulimit -v " + std::to_string(limits[i] * 1024) + ": " + output);
      ASSERT_TRUE(code == 0 || code == 1) << "128 + n is signal n: " << code;
      EXPECT_EQ(Lines(output), 1);
      EXPECT_EQ(code == 0, limits[i] >= needed) << "the stated need is " << needed << " MiB";
      EXPECT_TRUE(code == 0 || refusedBefore) << "refused where less room ran";
      refusedBefore = refusedBefore && code != 0;
    }
  }
}

}  // namespace
