// The real program's llvmpipe thread count, read from its threads' names in
// /proc while it runs: the frugal default for its frame size, or exactly
// what the user's LP_NUM_THREADS says; and the --fps pacing summary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/XvfbServer.h"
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

// llvmpipe starts all its threads with the first context; the count once
// some have been there for a moment, or 0 if none came within the limit.
int SettledRasterThreads(const Subprocess& child) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (RasterThreads(child.pid()) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);
  return RasterThreads(child.pid());
}

class FrugalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = std::getenv("LP_NUM_THREADS");
    _had = value != nullptr;
    if (_had) _saved = value;
    unsetenv("LP_NUM_THREADS");  // each case says what the child gets
  }
  void TearDown() override {
    if (_had) setenv("LP_NUM_THREADS", _saved.c_str(), 1);
  }

  // Runs brisalto with args and env until its raster threads settle;
  // returns their count, and what it printed once stopped by SIGTERM.
  int Threads(const std::vector<std::string>& args, const std::vector<std::string>& env,
              std::string& printed) {
    std::vector<std::string> argv{BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE};
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess child(argv, (_dir / "log.txt").string(), env);
    EXPECT_TRUE(child.started());
    const int threads = SettledRasterThreads(child);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 128 + SIGTERM) << child.output();
    printed = child.output();
    return threads;
  }

  ScratchDir _scratch;
  const fs::path _dir = _scratch.path();

 private:
  bool _had = false;
  std::string _saved;
};

TEST_F(FrugalRun, HeadlessUsesTheFrugalCountUnlessTheUserSetOne) {
  struct Case {
    std::vector<std::string> env;
    const char* size;
    int threads;
  };
  const Case cases[] = {
      {{}, "1280x720", 1},
      {{}, "1920x1080", 2},
      {{"LP_NUM_THREADS=3"}, "1280x720", 3},
      {{"LP_NUM_THREADS=1"}, "1920x1080", 1},
  };
  for (const Case& c : cases) {
    std::string printed;
    const std::string output = (_dir / "last.png").string();
    EXPECT_EQ(Threads({"--headless", "--frames", "900", "--size", c.size, "--output", output},
                      c.env, printed),
              c.threads)
        << c.size << (c.env.empty() ? "" : " " + c.env[0]) << "\n"
        << printed;
  }
}

TEST_F(FrugalRun, AWindowCountsItsOwnPixelsAndSummarisesItsPacing) {
  XvfbServer server(1280, 720);
  ASSERT_TRUE(server.ok()) << server.error();
  std::string printed;
  EXPECT_EQ(Threads({"--window", "--size", "1920x1080", "--fps"}, {"DISPLAY=" + server.display()},
                    printed),
            2)
      << printed;
  EXPECT_NE(printed.find(" frames in "), std::string::npos) << printed;
  EXPECT_NE(printed.find(", first frame "), std::string::npos) << printed;
}

}  // namespace
