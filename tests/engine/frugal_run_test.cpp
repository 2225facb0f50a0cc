// The real program's llvmpipe settings, seen from outside: its raster
// threads read from their names in /proc while it runs, the renderer string
// it prints on request (which names the vector width in force), and the
// cache file it keeps. A user's LP_NUM_THREADS and LP_NATIVE_VECTOR_WIDTH
// are kept as set; a cached choice is used as it stands, without measuring;
// a garbled cache is measured anew; another driver gets nothing. And the
// --fps pacing summary of a window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/DriverCache.h"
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

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The variables a case sets for itself; the test's own are put back after.
constexpr const char* kDriverVariables[] = {"LP_NUM_THREADS", "LP_NATIVE_VECTOR_WIDTH",
                                            "BRISALTO_CALIBRATION", "GALLIUM_DRIVER"};

class FrugalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kDriverVariables) {
      const char* value = std::getenv(name);
      _saved.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < _saved.size(); ++i) {
      if (_saved[i]) setenv(kDriverVariables[i], _saved[i]->c_str(), 1);
    }
  }

  [[nodiscard]] fs::path cacheFile() const { return _dir / "cache/brisalto/driver-settings"; }

  // The cache's entry for frames of size, if there is one.
  [[nodiscard]] std::optional<CacheEntry> entryFor(const std::string& size) const {
    for (const CacheEntry& entry : ParseDriverCache(Contents(cacheFile()))) {
      if (entry.key.starts_with(size + " ")) return entry;
    }
    return std::nullopt;
  }

  // The real program, headless at size, with this test's cache and the
  // choice reported; once it draws, its raster threads are counted (a
  // moment after the context exists, so that every thread has its name).
  struct Seen {
    int threads = -1;
    std::string printed;
  };
  // extra: more options (--fast; an --output of a folder, given last, wins).
  Seen headless(const std::string& size, std::vector<std::string> env,
                const std::vector<std::string>& extra = {}) {
    env.push_back("XDG_CACHE_HOME=" + (_dir / "cache").string());
    env.emplace_back("BRISALTO_CALIBRATION=report");
    // A log of its own: the last run's would say "drawing with" already.
    const std::string log = (_dir / ("log-" + std::to_string(++_runs) + ".txt")).string();
    std::vector<std::string> argv{BRISALTO_EXE,    "--bundle",
                                  BRISALTO_BUNDLE, "--headless",
                                  "--frames",      "20000",
                                  "--size",        size,
                                  "--output",      (_dir / "last.png").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Subprocess child(argv, log, env);
    EXPECT_TRUE(child.started());
    Seen seen;
    EXPECT_TRUE(Eventually([&] {
      return child.output().find("drawing with") != std::string::npos;
    })) << child.output();
    std::this_thread::sleep_for(300ms);
    seen.threads = RasterThreads(child.pid());
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 128 + SIGTERM) << child.output();
    seen.printed = child.output();
    return seen;
  }

  ScratchDir _scratch;
  const fs::path _dir = _scratch.path();

 private:
  int _runs = 0;
  std::vector<std::optional<std::string>> _saved;
};

TEST_F(FrugalRun, TheUsersThreadCountIsKeptAndTheWidthStillMeasuredUnderIt) {
  for (const auto& [size, threads] : {std::pair{"1280x720", 3}, std::pair{"320x180", 1}}) {
    const Seen seen = headless(size, {"LP_NUM_THREADS=" + std::to_string(threads)});
    EXPECT_EQ(seen.threads, threads) << seen.printed;
    const std::optional<CacheEntry> entry = entryFor(size);
    ASSERT_TRUE(entry) << seen.printed;
    EXPECT_EQ(entry->choice.threads, DriverSetting::kLeft);
    EXPECT_NE(entry->key.find("LP_NUM_THREADS=" + std::to_string(threads)), std::string::npos);
    for (const CacheEntry::Seen& measured : entry->seen) {
      EXPECT_EQ(measured.setting.threads, DriverSetting::kLeft) << "measured with the user's";
    }
    // The width the driver names in the program is the one chosen.
    EXPECT_NE(seen.printed.find(", " + std::to_string(entry->choice.width) + " bits)"),
              std::string::npos)
        << seen.printed;
  }
}

TEST_F(FrugalRun, TheUsersVectorWidthIsKeptEvenEmptyAndTheThreadsChosenUnderIt) {
  for (const char* width : {"128", ""}) {
    SCOPED_TRACE(std::string("LP_NATIVE_VECTOR_WIDTH=") + width);
    fs::remove_all(_dir / "cache");
    const Seen seen = headless("320x180", {std::string("LP_NATIVE_VECTOR_WIDTH=") + width});
    const std::optional<CacheEntry> entry = entryFor("320x180");
    ASSERT_TRUE(entry) << seen.printed;
    EXPECT_EQ(entry->choice.width, DriverSetting::kLeft);
    for (const CacheEntry::Seen& measured : entry->seen) {
      EXPECT_EQ(measured.setting.width, DriverSetting::kLeft) << "measured with the user's";
    }
    EXPECT_EQ(seen.threads, entry->choice.threads) << seen.printed;
    // llvmpipe's own width for an empty one; 128 as asked.
    const std::string bits = *width != '\0' ? ", 128 bits)" : " bits)";
    EXPECT_NE(seen.printed.find("drawing with 'llvmpipe"), std::string::npos) << seen.printed;
    EXPECT_NE(seen.printed.find(bits), std::string::npos) << seen.printed;
  }
}

TEST_F(FrugalRun, ACachedChoiceIsUsedWithoutMeasuringAndTheFileLeftAsItIs) {
  const Seen first = headless("64x48", {});
  std::optional<CacheEntry> entry = entryFor("64x48");
  ASSERT_TRUE(entry) << first.printed;
  EXPECT_EQ(first.threads, entry->choice.threads) << first.printed;
  // A choice no calibration here would make: five threads, 128 bits.
  std::string text = Contents(cacheFile());
  const std::string choice = "\nchoice " + std::to_string(entry->choice.threads) + " " +
                             std::to_string(entry->choice.width) + "\n";
  ASSERT_NE(text.find(choice), std::string::npos) << text;
  text.replace(text.find(choice), choice.size(), "\nchoice 5 128\n");
  std::ofstream(cacheFile(), std::ios::binary | std::ios::trunc) << text;
  const auto written = fs::last_write_time(cacheFile());

  const Seen second = headless("64x48", {});
  EXPECT_EQ(second.threads, 5) << second.printed;
  EXPECT_NE(second.printed.find("(cached)"), std::string::npos) << second.printed;
  EXPECT_EQ(second.printed.find("calibration 64x48"), std::string::npos) << second.printed;
  EXPECT_NE(second.printed.find(", 128 bits)"), std::string::npos) << second.printed;
  EXPECT_EQ(Contents(cacheFile()), text);
  EXPECT_EQ(fs::last_write_time(cacheFile()), written);
}

TEST_F(FrugalRun, AGarbledOrHugeCacheIsMeasuredAnewAndRewritten) {
  const std::string garbled[] = {"brisalto driver settings 1\nentry 64x48\nchoice 5\n",
                                 std::string(2 << 20, 'x'), std::string("\0\xff\n", 3)};
  for (const std::string& text : garbled) {
    fs::create_directories(cacheFile().parent_path());
    std::ofstream(cacheFile(), std::ios::binary | std::ios::trunc) << text;
    const Seen seen = headless("64x48", {});
    EXPECT_NE(seen.printed.find("calibration 64x48"), std::string::npos) << seen.printed;
    const std::optional<CacheEntry> entry = entryFor("64x48");
    ASSERT_TRUE(entry) << Contents(cacheFile()).substr(0, 200);
    EXPECT_EQ(seen.threads, entry->choice.threads) << seen.printed;
  }
}

// --fast to a folder draws at the pace its writers encode, measured; to one
// file (only the last frame is written) it draws as fast as llvmpipe's own
// setting does, and nothing is measured.
TEST_F(FrugalRun, FastToAFolderKeepsToItsWritersPaceAndToOneFileSetsNothing) {
  const std::string folder = (_dir / "frames").string() + "/";
  const Seen toFolder = headless("320x180", {}, {"--fast", "--output", folder});
  const std::optional<CacheEntry> entry = entryFor("320x180");
  ASSERT_TRUE(entry) << toFolder.printed;
  EXPECT_NE(entry->key.find("writers'%20pace"), std::string::npos) << entry->key;  // escaped
  EXPECT_EQ(toFolder.threads, entry->choice.threads) << toFolder.printed;

  fs::remove_all(_dir / "cache");
  const Seen toFile = headless("320x180", {}, {"--fast"});
  EXPECT_EQ(toFile.printed.find("llvmpipe settings"), std::string::npos) << toFile.printed;
  EXPECT_FALSE(fs::exists(cacheFile()));
}

// softpipe is Mesa's other software driver: a driver that is not llvmpipe,
// here without a GPU.
TEST_F(FrugalRun, AnotherDriverGetsNothingAndThatIsCachedToo) {
  for (const char* run : {"measured", "cached"}) {
    SCOPED_TRACE(run);
    const Seen seen = headless("64x48", {"GALLIUM_DRIVER=softpipe"});
    EXPECT_EQ(seen.threads, 0) << seen.printed;
    EXPECT_NE(seen.printed.find("none: the driver is 'softpipe'"), std::string::npos)
        << seen.printed;
    EXPECT_NE(seen.printed.find("drawing with 'softpipe'"), std::string::npos) << seen.printed;
    const std::optional<CacheEntry> entry = entryFor("64x48");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->llvmpipe);
    EXPECT_NE(entry->key.find("GALLIUM_DRIVER=softpipe"), std::string::npos);
  }
}

// A window calibrates for its own size before the driver loads, and runs
// the count it chose.
TEST_F(FrugalRun, AWindowChoosesForItsOwnSizeAndSummarisesItsPacing) {
  XvfbServer server(1280, 720);
  ASSERT_TRUE(server.ok()) << server.error();
  Subprocess child(
      {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE, "--window", "--size", "800x600", "--fps"},
      (_dir / "log.txt").string(),
      {"DISPLAY=" + server.display(), "XDG_CACHE_HOME=" + (_dir / "cache").string()});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(Eventually([&] { return entryFor("800x600").has_value(); })) << child.output();
  const int chosen = entryFor("800x600")->choice.threads;
  EXPECT_TRUE(Eventually([&] { return RasterThreads(child.pid()) == chosen; }, 20s))
      << RasterThreads(child.pid()) << " threads, " << chosen << " chosen";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(RasterThreads(child.pid()), chosen);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(), 128 + SIGTERM) << child.output();
  const std::string printed = child.output();
  EXPECT_TRUE(std::regex_search(printed, std::regex("[0-9]+ frames? in "))) << printed;
  EXPECT_NE(printed.find(", first frame "), std::string::npos) << printed;
}

}  // namespace
