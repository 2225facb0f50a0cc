// The real program's llvmpipe threads, seen from outside: its raster threads
// read from their names in /proc while it draws. The rule's count for the
// size and interval drawn, headless and in a window; a user's LP_NUM_THREADS
// kept as set, even empty; llvmpipe's own for --fast; no more threads probed
// than the driver could start, whatever is asked. And the --fps pacing
// summary of a window.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/driver/DriverSettings.h"
#include "engine/process/FrameClock.h"
#include "tests/platform/display/XvfbServer.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int RasterThreads(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name.starts_with("llvmpipe-") ? 1 : 0;
  }
  return count;
}

// All the process's threads, from its status.
int Threads(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// What the rule gives a frame of width x height at 30 frames a second.
int Rule(int width, int height, std::chrono::microseconds interval = kSaversInterval) {
  const long long pixels = static_cast<long long>(width) * height;
  return RuleRasterThreads(pixels * 1'000'000 / interval.count(), UsableCpus());
}

// llvmpipe's own count on this machine: the threads of a context of this
// process's, made without the variable.
int DriversOwnThreads() {
  const char* set = std::getenv("LP_NUM_THREADS");
  const std::optional<std::string> saved = set != nullptr ? std::optional(set) : std::nullopt;
  unsetenv("LP_NUM_THREADS");
  int count = -1;
  {
    const GLTestContext gl;
    if (gl.Ready()) count = RasterThreads(getpid());
  }
  if (saved) setenv("LP_NUM_THREADS", saved->c_str(), 1);
  return count;
}

class DriverRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* set = std::getenv("LP_NUM_THREADS");
    if (set != nullptr) _saved = set;
    unsetenv("LP_NUM_THREADS");
  }
  void TearDown() override {
    if (_saved) setenv("LP_NUM_THREADS", _saved->c_str(), 1);
  }

  // The real program headless, writing frames; once it has written one, its
  // raster threads are counted until they are as many as expected (each
  // takes its name as it starts) and then once more a moment later.
  int headless(const std::string& size, const ChildSetup& setup,
               const std::vector<std::string>& extra, int expected) {
    const fs::path frames = _scratch.path() / ("frames-" + std::to_string(++_runs));
    std::vector<std::string> argv{BRISALTO_EXE, "--bundle",     BRISALTO_BUNDLE, "--headless",
                                  "--frames",   "9000",         "--size",        size,
                                  "--output",   frames.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Subprocess child(argv, _scratch.file("log-" + std::to_string(_runs)), setup);
    EXPECT_TRUE(child.started());
    EXPECT_TRUE(Eventually([&] { return fs::exists(frames / "frame-0001.png"); }))
        << child.output();
    (void)Eventually([&] { return RasterThreads(child.pid()) == expected; }, 20s);
    std::this_thread::sleep_for(300ms);
    const int threads = RasterThreads(child.pid());
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 128 + SIGTERM) << child.output();
    return threads;
  }

  ScratchDir _scratch;

 private:
  int _runs = 0;
  std::optional<std::string> _saved;
};

TEST_F(DriverRun, HeadlessRunsGetTheRulesCountForTheirSizeAndIntervalOrTheUsers) {
  const int own = DriversOwnThreads();
  ASSERT_GE(own, 0);
  struct Case {
    const char* what;
    const char* size;
    std::vector<std::string> env;
    std::vector<std::string> extra;
    int threads;
  };
  const Case cases[] = {
      {"a small frame, on the calling thread", "64x48", {}, {}, 0},
      {"the preview's size", "400x300", {}, {}, 0},
      {"a full-HD frame", "1920x1080", {}, {}, Rule(1920, 1080)},
      {"a full-HD frame at 10 a second",
       "1920x1080",
       {},
       {"--delay", "100000"},
       Rule(1920, 1080, 100000us)},
      {"the user's count", "1920x1080", {"LP_NUM_THREADS=3"}, {}, 3},
      {"the user's single thread", "64x48", {"LP_NUM_THREADS=1"}, {}, 1},
      {"the user's empty value", "64x48", {"LP_NUM_THREADS="}, {}, own},
      {"--fast", "1920x1080", {}, {"--fast"}, own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(headless(c.size, ChildSetup{.env = c.env}, c.extra, c.threads), c.threads);
  }
}

// A count far beyond what llvmpipe starts probes no more threads than it
// would start: under a limit on processes the fit counts what it can start
// by starting them, and must not fill the user's share of the process table.
TEST_F(DriverRun, AHugeCountProbesNoMoreThreadsThanTheDriverStarts) {
  const fs::path frames = _scratch.path() / "huge";
  Subprocess child({BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE, "--headless", "--frames", "3",
                    "--size", "64x48", "--output", frames.string()},
                   _scratch.file("huge.txt"),
                   ChildSetup{.env = {"LP_NUM_THREADS=65536"},
                              .limits = {{RLIMIT_NPROC, 4000}},
                              .ownUserNamespace = true});
  ASSERT_TRUE(child.started());
  int most = 0;
  int code = -1;
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       code < 0 && std::chrono::steady_clock::now() < end;) {
    most = std::max(most, Threads(child.pid()));
    code = child.wait(0ms);
  }
  EXPECT_EQ(code, 0) << child.output();
  EXPECT_LT(most, 200) << "threads at once";
}

// A window gets the rule's count for its own size before the driver loads,
// and runs it.
TEST_F(DriverRun, AWindowGetsTheCountForItsOwnSizeAndSummarisesItsPacing) {
  XvfbServer server(1920, 1080);
  ASSERT_TRUE(server.ok()) << server.error();
  Subprocess child(
      {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE, "--window", "--size", "1920x1080", "--fps"},
      _scratch.file("log.txt"), ChildSetup{.env = {"DISPLAY=" + server.display()}});
  ASSERT_TRUE(child.started());
  const int expected = Rule(1920, 1080);
  EXPECT_TRUE(Eventually([&] { return RasterThreads(child.pid()) == expected; }, 20s))
      << RasterThreads(child.pid()) << " threads, " << expected << " by the rule";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(RasterThreads(child.pid()), expected);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(), 128 + SIGTERM) << child.output();
  const std::string printed = child.output();
  EXPECT_TRUE(std::regex_search(printed, std::regex("[0-9]+ frames? in "))) << printed;
  EXPECT_NE(printed.find(", first frame "), std::string::npos) << printed;
}

}  // namespace
