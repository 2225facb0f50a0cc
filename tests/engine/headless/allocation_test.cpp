// The engine's headless frame loop allocates nothing once warmed up: the real
// program, with a counting allocator preloaded, renders a thousand frames to
// files between the tenth and the thousand-and-tenth file written; over
// them the render loop, the hand-off to the writer threads and the PNG
// writing make no allocation of the engine's or the platform's. The GL
// driver's own are counted apart and reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrom = 10;
constexpr int kTo = kFrom + 1000;

// And with --fps, the frame rate drawn over each frame allocates nothing either.
TEST(EngineAllocations, AThousandHeadlessFramesWrittenAllocateNothingOfOurs) {
  for (const bool fps : {false, true}) {
    SCOPED_TRACE(fps ? "with --fps" : "without --fps");
    const ScratchDir scratch;
    const fs::path& dir = scratch.path();
    const fs::path report = dir / "report.txt";
    std::vector<std::string> args{BRISALTO_EXE,
                                  "--headless",
                                  "--fast",
                                  "--size",
                                  "320x180",
                                  "--frames",
                                  std::to_string(kTo + 10),
                                  "--output",
                                  (dir / "frames").string()};
    if (fps) args.emplace_back("--fps");
    Subprocess child(
        args, (dir / "log.txt").string(),
        {"LD_PRELOAD=" BRISALTO_COUNTING_PRELOAD, "BRISALTO_COUNT_FROM=" + std::to_string(kFrom),
         "BRISALTO_COUNT_TO=" + std::to_string(kTo), "BRISALTO_COUNT_REPORT=" + report.string()});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait(std::chrono::seconds(100)), 0) << child.output();
    std::ifstream in(report);
    std::string word;
    long all = -1;
    long driver = -1;
    long own = -1;
    in >> word >> all >> word >> driver >> word >> own;
    std::stringstream stacks;
    stacks << in.rdbuf();
    std::printf(
        "%d frames written%s: %ld allocations, %ld of them the GL driver's, %ld of our code\n",
        kTo - kFrom, fps ? " with --fps" : "", all, driver, own);
    EXPECT_GE(all, 0) << "no report from the preloaded counter";
    EXPECT_EQ(own, 0) << stacks.str();
  }
}

}  // namespace
