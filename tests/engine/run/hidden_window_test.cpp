// The real brisalto program's own window on a private Xvfb, hidden while it
// runs: unmapped, or covered by a window of the screen's size. It presents
// no frame while hidden (its buffer swaps are counted by the swap counter
// preloaded into it), and once shown again its first frame is the wave's
// next step after the last one it drew, found by comparing the window with
// the frames the headless mode writes for each step. A window covered only
// in part keeps drawing.
#include <gtest/gtest.h>

// After gtest, whose templates Xlib's None and Bool macros would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/overlay/FpsOverlay.h"
#include "platform/display/RgbaImage.h"
#include "tests/platform/display/XvfbServer.h"
#include "tests/support/Polling.h"
#include "tests/support/ReadPng.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StartUp.h"
#include "tests/support/Subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Slow frames, so that nothing is drawn between the test's look at the
// window and its next step unless the machine stalls for most of this.
constexpr const char* kDelay = "400000";
constexpr int kSteps = 80;  // headless frames to compare with; the run uses fewer
// No present for this long (five frames' time) is the program having seen
// its window go, however loaded the machine.
constexpr auto kQuiet = 2s;

// The count the preloaded swap counter keeps in a shared file.
class SwapCount {
 public:
  explicit SwapCount(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof(std::uint64_t)) == 0) {
      void* shared = mmap(nullptr, sizeof(std::uint64_t), PROT_READ, MAP_SHARED, fd, 0);
      if (shared != MAP_FAILED) _count = static_cast<const std::atomic<std::uint64_t>*>(shared);
    }
    close(fd);
  }
  SwapCount(const SwapCount&) = delete;
  SwapCount& operator=(const SwapCount&) = delete;
  ~SwapCount() {
    if (_count != nullptr) munmap(const_cast<std::atomic<std::uint64_t>*>(_count), sizeof *_count);
  }
  [[nodiscard]] bool ok() const { return _count != nullptr; }
  [[nodiscard]] long long now() const {
    return static_cast<long long>(_count->load(std::memory_order_relaxed));
  }
  // Polls until the count passes from, for at most limit; the count then.
  [[nodiscard]] long long waitPast(long long from, std::chrono::milliseconds limit = 20s) const {
    for (const auto end = Clock::now() + limit; now() <= from && Clock::now() < end;) {
      std::this_thread::sleep_for(1ms);
    }
    return now();
  }
  // The count once none has come for quiet, or -1 if presents still come
  // after limit.
  [[nodiscard]] long long onceQuiet(std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds limit = 20s) const {
    return CountOnceQuiet([this] { return now(); }, quiet, limit, 10ms);
  }

 private:
  const std::atomic<std::uint64_t>* _count = nullptr;
};

// How the test hides the window, and shows it again.
enum class Hiding { kUnmapped, kCovered };

class OwnWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gServer = new XvfbServer();
    gScratch = new ScratchDir();
  }
  static void TearDownTestSuite() {
    delete gServer;
    delete gScratch;
  }

  // The wave's steps 1 to kSteps as the headless mode draws them.
  static std::vector<RgbaImage> HeadlessSteps() {
    const fs::path dir = gScratch->path() / "steps";
    fs::remove_all(dir);
    Subprocess child({BRISALTO_EXE, "--headless", "--fast", "--bundle", BRISALTO_BUNDLE, "--size",
                      std::to_string(kWidth) + "x" + std::to_string(kHeight), "--frames",
                      std::to_string(kSteps), "--output", dir.string()},
                     (gScratch->path() / "steps.log").string());
    if (child.wait(120s) != 0) return {};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<RgbaImage> steps;
    steps.reserve(files.size());
    for (const fs::path& file : files) steps.push_back(ReadPng(file.string()));
    return steps;
  }

  void SetUp() override {
    ASSERT_TRUE(gServer->ok()) << gServer->error();
    _dpy = XOpenDisplay(gServer->display().c_str());
    ASSERT_NE(_dpy, nullptr);
    TolerateFailedGrabs();
  }
  void TearDown() override {
    if (_dpy != nullptr) XCloseDisplay(_dpy);
  }

  // The program in its own window with the swap counter preloaded.
  std::unique_ptr<Subprocess> start(std::vector<std::string> args, const fs::path& countFile) {
    args.insert(args.begin(), {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE, "--window", "--size",
                               std::to_string(kWidth) + "x" + std::to_string(kHeight)});
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env{
        "DISPLAY=" + gServer->display(), "LD_PRELOAD=" BRISALTO_SWAP_COUNTER,
        "BRISALTO_SWAP_COUNT=" + countFile.string(),
        // The sanitizers' runtime need not come first: the counter uses none of it.
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
    const std::string log = (gScratch->path() / (std::to_string(++gRuns) + ".log")).string();
    auto child = std::make_unique<Subprocess>(args, log, env);
    EXPECT_TRUE(child->started());
    return child;
  }

  Window findOwnWindow() { return AwaitBrisaltoWindow(_dpy, kStartUpLimit); }

  RgbaImage capture(Window window) { return GrabWindow(_dpy, window, kWidth, kHeight); }

  // The wave step (1-based) whose headless frame (gSteps) the image is
  // closest to, leaving out the --fps box; 0 when none is close.
  static int StepShown(const RgbaImage& image) {
    if (image.width != kWidth || image.height != kHeight) return 0;
    const OverlayBox box = FpsOverlayBox(kWidth, kHeight);
    int best = 0;
    double bestDifference = std::numeric_limits<double>::max();
    for (std::size_t step = 0; step < gSteps->size(); ++step) {
      const RgbaImage& reference = (*gSteps)[step];
      double difference = 0;
      for (int y = 0; y < kHeight; ++y) {
        const int glY = kHeight - 1 - y;
        for (int x = 0; x < kWidth; ++x) {
          if (x >= box.x && x < box.x + box.width && glY >= box.y && glY < box.y + box.height) {
            continue;
          }
          const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 4;
          for (int c = 0; c < 3; ++c) {
            difference += std::abs(image.pixels[at + c] - reference.pixels[at + c]);
          }
        }
      }
      if (difference < bestDifference) {
        bestDifference = difference;
        best = static_cast<int>(step) + 1;
      }
    }
    // The same drawing (the window's frames match the headless ones exactly
    // here); neighbouring steps differ by about one level a channel on average.
    return bestDifference / (3.0 * kWidth * kHeight) < 0.2 ? best : 0;
  }

  // The step on the window just after a present, with no present during the
  // look; 0 when one came meanwhile (the caller tries again).
  int stepAfterPresent(Window window, const SwapCount& swaps, long long& count) {
    count = swaps.waitPast(swaps.now());
    const RgbaImage image = capture(window);
    // Matching the steps takes a while under the sanitizers: after the check.
    return swaps.now() == count ? StepShown(image) : 0;
  }

  // A window of the screen's size above every other, which no window
  // manager would move; unmapped, it shows the window again.
  Window cover(int x, int y, int width, int height) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(_dpy, DefaultScreen(_dpy));
    const Window window =
        XCreateWindow(_dpy, DefaultRootWindow(_dpy), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(_dpy, window);
    XSync(_dpy, False);
    return window;
  }

  void hide(Window window, Hiding how) {
    if (how == Hiding::kUnmapped) {
      XUnmapWindow(_dpy, window);
      XSync(_dpy, False);
    } else {
      _cover = cover(0, 0, DisplayWidth(_dpy, 0), DisplayHeight(_dpy, 0));
    }
  }
  void show(Window window, Hiding how) {
    if (how == Hiding::kUnmapped) {
      XMapWindow(_dpy, window);
    } else {
      XDestroyWindow(_dpy, _cover);
    }
    XSync(_dpy, False);
  }

  static XvfbServer* gServer;
  static ScratchDir* gScratch;
  static std::vector<RgbaImage>* gSteps;
  static int gRuns;
  Display* _dpy = nullptr;
  Window _cover = 0;
};

XvfbServer* OwnWindowTest::gServer = nullptr;
ScratchDir* OwnWindowTest::gScratch = nullptr;
std::vector<RgbaImage>* OwnWindowTest::gSteps = nullptr;
int OwnWindowTest::gRuns = 0;

class HiddenWindowTest : public OwnWindowTest, public ::testing::WithParamInterface<Hiding> {
 protected:
  static void SetUpTestSuite() {
    OwnWindowTest::SetUpTestSuite();
    gSteps = new std::vector<RgbaImage>(HeadlessSteps());
  }
  static void TearDownTestSuite() {
    delete gSteps;
    gSteps = nullptr;
    OwnWindowTest::TearDownTestSuite();
  }
  void SetUp() override {
    OwnWindowTest::SetUp();
    ASSERT_EQ(gSteps->size(), static_cast<std::size_t>(kSteps));
  }
};

TEST_P(HiddenWindowTest, PresentsNothingWhileHiddenThenGoesOnWithTheNextStep) {
  const fs::path countFile = gScratch->path() / ("count-" + std::to_string(gRuns + 1));
  SwapCount swaps(countFile);
  ASSERT_TRUE(swaps.ok());
  auto child = start({"--delay", kDelay, "--fps"}, countFile);
  const Window window = findOwnWindow();
  ASSERT_NE(window, 0u) << child->output();

  ASSERT_GT(swaps.waitPast(2, kStartUpLimit), 2) << child->output();  // a few steps in
  // A few tries, in case the machine stalls long enough for a frame to come
  // while the test looks at the window.
  bool checked = false;
  for (int attempt = 0; attempt < 3 && !checked; ++attempt) {
    long long seen = 0;
    const int before = stepAfterPresent(window, swaps, seen);
    if (before == 0) continue;
    hide(window, GetParam());
    const long long hidden = swaps.onceQuiet(kQuiet);
    ASSERT_NE(hidden, -1) << "presents went on for 20 s after hiding it";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(swaps.now(), hidden) << "presents while hidden";
    show(window, GetParam());
    const long long shown = swaps.waitPast(hidden);
    ASSERT_GT(shown, hidden) << "no present within 20 s of showing it: " << child->output();
    const RgbaImage image = capture(window);
    if (swaps.now() != shown) continue;  // a second present came while looking
    const int after = StepShown(image);
    // Frames drawn after the look but before the program saw the window go
    // (none on a machine not stalled) are steps too.
    EXPECT_EQ(after, before + (hidden - seen) + 1)
        << "steps " << before << " before hiding, " << after << " after showing, " << hidden - seen
        << " frames drawn after the first look";
    checked = true;
  }
  EXPECT_TRUE(checked) << "a second frame came during every look at the window (or right after "
                          "showing it: frames to catch up)";

  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(20s), 128 + SIGTERM);
  // The summary leaves the time hidden (three seconds at least) out of its
  // intervals: the longest is a shown one.
  const std::string output = child->output();
  std::smatch longest;
  ASSERT_TRUE(std::regex_search(output, longest, std::regex("longest ([0-9.]+) ms"))) << output;
  EXPECT_LT(std::stod(longest[1].str()), 3000.0) << output;
}

INSTANTIATE_TEST_SUITE_P(Hidings, HiddenWindowTest,
                         ::testing::Values(Hiding::kUnmapped, Hiding::kCovered),
                         [](const auto& info) {
                           return info.param == Hiding::kUnmapped ? "Unmapped" : "Covered";
                         });

TEST_F(OwnWindowTest, KeepsDrawingWhileCoveredInPart) {
  const fs::path countFile = gScratch->path() / ("count-" + std::to_string(gRuns + 1));
  SwapCount swaps(countFile);
  ASSERT_TRUE(swaps.ok());
  auto child = start({}, countFile);
  const Window window = findOwnWindow();
  ASSERT_NE(window, 0u) << child->output();
  ASSERT_GT(swaps.waitPast(0, kStartUpLimit), 0) << child->output();
  // Everything but a strip of the window's right edge.
  cover(0, 0, kWidth - 8, DisplayHeight(_dpy, 0));
  std::this_thread::sleep_for(500ms);
  const long long covered = swaps.now();
  EXPECT_GE(swaps.waitPast(covered + 9), covered + 10) << "fewer than 10 presents in 20 s";
}

}  // namespace
