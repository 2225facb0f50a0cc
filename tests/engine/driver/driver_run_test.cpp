// The real program's llvmpipe threads, seen from outside: its raster threads
// read from their names in /proc while it draws, the child on a CPU mask of
// the test's choosing. The rule's count for the size and interval drawn,
// headless and in a window; the CPUs a cgroup's quota allows counted, not
// the mask's; a user's LP_NUM_THREADS kept as set, even empty; llvmpipe's
// own for --fast; a huge count under a limit on processes starts no more
// threads than the driver would. And the --fps pacing summary of a window.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/driver/DriverSettings.h"
#include "engine/driver/UsableCpus.h"
#include "engine/process/FrameClock.h"
#include "tests/platform/display/XvfbServer.h"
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

// The child's CPUs: a mask of its own, so that llvmpipe's own count is known.
constexpr int kChildCpus = 4;

// The CPUs of the child's mask, and those it can use (a quota of the test's
// own, if any, applies to the child too).
int ChildsMask() { return std::min(CpusInMask(), kChildCpus); }
int ChildsUsableCpus() { return std::min(ChildsMask(), UsableCpus()); }

// What the rule gives a frame of width x height at 30 frames a second.
int Rule(int width, int height, std::chrono::microseconds interval = kSaversInterval,
         int cpus = ChildsUsableCpus()) {
  const long long pixels = static_cast<long long>(width) * height;
  return RuleRasterThreads(pixels * 1'000'000 / interval.count(), cpus);
}

// llvmpipe's own count on the child's mask: one per CPU, none on one.
int DriversOwnThreads() { return ChildsMask() > 1 ? ChildsMask() : 0; }

// A cgroup of its own with a CPU quota, on the cpu controller's v1
// hierarchy or on v2's where the controller is there; empty where neither
// can be had (not root, or no such controller), and removed at the end.
class CpuQuota {
 public:
  CpuQuota(long long quota, long long period) {
    const std::string name =
        "/brisalto-test-" + std::to_string(getpid()) + "-" + std::to_string(++_made);
    for (const char* v1 : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      if (!fs::exists(std::string(v1) + "/cpu.cfs_quota_us") || !make(v1 + name)) continue;
      if (write("cpu.cfs_period_us", std::to_string(period)) &&
          write("cpu.cfs_quota_us", std::to_string(quota))) {
        return;
      }
      remove();
    }
    const std::string v2 = "/sys/fs/cgroup";
    if (fs::exists(v2 + "/cgroup.subtree_control") &&
        std::ofstream(v2 + "/cgroup.subtree_control") << "+cpu" && make(v2 + name)) {
      if (write("cpu.max", std::to_string(quota) + " " + std::to_string(period))) return;
      remove();
    }
  }
  CpuQuota(const CpuQuota&) = delete;
  CpuQuota& operator=(const CpuQuota&) = delete;
  ~CpuQuota() { remove(); }
  [[nodiscard]] const std::string& folder() const { return _folder; }

 private:
  bool make(const std::string& folder) {
    std::error_code error;
    if (!fs::create_directory(folder, error)) return false;
    _folder = folder;
    return true;
  }
  bool write(const char* file, const std::string& value) const {
    std::ofstream out(_folder + "/" + file);
    out << value << std::flush;
    return static_cast<bool>(out);
  }
  void remove() {
    if (!_folder.empty()) rmdir(_folder.c_str());
    _folder.clear();
  }
  static inline int _made = 0;
  std::string _folder;
};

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
    ChildSetup onItsCpus = setup;
    onItsCpus.cpus = kChildCpus;
    Subprocess child(argv, _scratch.file("log-" + std::to_string(_runs)), onItsCpus);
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
      {"a 2560x1440 frame", "2560x1440", {}, {}, Rule(2560, 1440)},
      {"a 2560x1440 frame at 10 a second",
       "2560x1440",
       {},
       {"--delay", "100000"},
       Rule(2560, 1440, 100000us)},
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

// Under a CPU quota the rule counts the CPUs' worth of time it allows,
// rounded up, not the CPUs in the mask: a 3840x2160 frame under a quota of
// one CPU is drawn on the calling thread.
TEST_F(DriverRun, ACpuQuotaCountsTheCpusItAllows) {
  if (ChildsMask() < 2) GTEST_SKIP() << "a mask of one CPU gives no raster thread anyway";
  struct Case {
    long long quota;
    int cpus;
  };
  for (const Case c : {Case{100'000, 1}, Case{150'000, 2}}) {
    SCOPED_TRACE(std::to_string(c.quota) + " us every 100000 us");
    const CpuQuota quota(c.quota, 100'000);
    if (quota.folder().empty()) GTEST_SKIP() << "no cgroup with a CPU quota can be made here";
    const int expected = Rule(3840, 2160, kSaversInterval, std::min(c.cpus, ChildsUsableCpus()));
    EXPECT_EQ(headless("3840x2160", ChildSetup{.cgroup = quota.folder()}, {}, expected), expected);
  }
}

// A count far beyond what llvmpipe starts is read as llvmpipe reads it (at
// most 32) under a limit on processes: the run starts no more threads than
// the driver would, and does not fill the user's share of the process table.
TEST_F(DriverRun, AHugeCountStartsNoMoreThreadsThanTheDriverWould) {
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
  XvfbServer server(2560, 1440);
  ASSERT_TRUE(server.ok()) << server.error();
  Subprocess child(
      {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE, "--window", "--size", "2560x1440", "--fps"},
      _scratch.file("log.txt"),
      ChildSetup{.env = {"DISPLAY=" + server.display()}, .cpus = kChildCpus});
  ASSERT_TRUE(child.started());
  const int expected = Rule(2560, 1440);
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
