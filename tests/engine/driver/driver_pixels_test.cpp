// Every thread count the rule may choose draws the same pixels: the real
// program's frames under each count from 0 (drawn on the calling thread) to
// one per CPU (at most 16) are identical byte for byte to those under
// llvmpipe's own setting.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ReadPng.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The frame names below are built as "frame-000" plus this number, so it must stay at or below 9.
constexpr int kFrames = 4;
constexpr int kAtOnce = 6;  // programs running together
constexpr int kMostThreads = 15;

// Counts the CPUs in the calling thread's affinity mask, which may be fewer than the machine has;
// if the mask can't be read it returns 1, so counts 0 and 1 are still tried.
int UsableCpus() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  return sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
}

struct Setting {
  std::vector<std::string> env;
  std::string name;
};

TEST(DriverPixels, EveryThreadCountDrawsTheSameFrames) {
  ScratchDir scratch;
  // Index 0 adds nothing to the environment and is the reference; each index also names its run's
  // output folder and log, so the order here matters to the comparison below.
  std::vector<Setting> settings{{{}, "llvmpipe's own"}};
  for (int threads = 0; threads <= std::min(UsableCpus(), kMostThreads); ++threads) {
    const std::string t = std::to_string(threads);
    settings.push_back({{"LP_NUM_THREADS=" + t}, t + " threads"});
  }
  // On 8 CPUs there are 10 settings, run as indices 0 to 5 and then 6 to 9.
  for (std::size_t first = 0; first < settings.size(); first += kAtOnce) {
    std::vector<std::unique_ptr<Subprocess>> running;
    for (std::size_t i = first; i < std::min(first + kAtOnce, settings.size()); ++i) {
      const std::vector<std::string>& env = settings[i].env;
      running.push_back(std::make_unique<Subprocess>(
          std::vector<std::string>{BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE, "--headless",
                                   "--fast", "--frames", std::to_string(kFrames), "--size",
                                   "320x180", "--output", scratch.file(std::to_string(i))},
          scratch.file("log-" + std::to_string(i)), env));
    }
    // The whole batch must exit with 0 before the next starts, so every frame is written before
    // any is read.
    for (auto& child : running) ASSERT_EQ(child->wait(120s), 0) << child->output();
  }
  for (int frame = 1; frame <= kFrames; ++frame) {
    const std::string name = "frame-000" + std::to_string(frame) + ".png";
    const RgbaImage reference = ReadPng(scratch.file("0/" + name));
    ASSERT_EQ(reference.width, 320) << name;
    for (std::size_t i = 1; i < settings.size(); ++i) {
      const RgbaImage image = ReadPng(scratch.file(std::to_string(i) + "/" + name));
      ASSERT_EQ(image.width, reference.width) << settings[i].name << ", " << name;
      // A mismatch doesn't end the test, so one run reports each setting and frame that differs.
      EXPECT_TRUE(image.pixels == reference.pixels) << settings[i].name << ", " << name;
    }
  }
}

}  // namespace
