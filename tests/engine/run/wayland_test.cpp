// The real brisalto program on real headless Wayland compositors with real
// Mesa: its own window and full screen under weston, the screen saver on
// every output under sway (run as an ordinary user), resizing, hidden
// surfaces, scale, the ways it ends and its errors, and the saver with a real
// screen locker (swaylock) in either order. Frames are checked with a
// test bundle whose picture has four coloured quadrants, read back from the
// compositor's own screenshots.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/png/PngWriter.h"
#include "platform/display/RgbaImage.h"
#include "tests/platform/display/WaylandCompositor.h"
#include "tests/platform/display/WaylandRelay.h"
#include "tests/support/Polling.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StartUp.h"
#include "tests/support/Subprocess.h"
#include "tests/support/UprightFlag.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = WaylandCompositor::Kind;

bool IsBackground(const std::uint8_t* rgba) {
  return std::equal(rgba, rgba + 3, WaylandCompositor::kBackground);
}

// The part of a screenshot that is not the compositor's background: where
// a window is.
RgbaImage Crop(const RgbaImage& screen) {
  int left = screen.width, top = screen.height, right = -1, bottom = -1;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      if (IsBackground(&screen.pixels[(static_cast<std::size_t>(y) * screen.width + x) * 4])) {
        continue;
      }
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  RgbaImage window;
  if (right < left) return window;
  window.width = right - left + 1;
  window.height = bottom - top + 1;
  const std::size_t stride = static_cast<std::size_t>(window.width) * 4;
  window.pixels.resize(stride * window.height);
  for (int y = 0; y < window.height; ++y) {
    const std::size_t from = (static_cast<std::size_t>(top + y) * screen.width + left) * 4;
    std::copy_n(&screen.pixels[from], stride, &window.pixels[y * stride]);
  }
  return window;
}

// How many times the client committed a surface, from its WAYLAND_DEBUG log.
int Commits(const std::string& log) {
  // Searched often, in a log that grows by every request: plain finds.
  int count = 0;
  for (std::size_t at = log.find(".commit()"); at != std::string::npos;
       at = log.find(".commit()", at + 1)) {
    const std::size_t line = log.rfind('\n', at);
    const std::size_t request = log.find("-> wl_surface@", line == std::string::npos ? 0 : line);
    count += request < at ? 1 : 0;
  }
  return count;
}

// The log without libwayland's debug lines: what the program itself said.
std::string Said(const std::string& log) {
  std::string said;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (!line.starts_with("[")) said += line + "\n";
    at = end + 1;
  }
  return said;
}

class WaylandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gScratch = new ScratchDir();
    fs::copy(BRISALTO_BUNDLE, gScratch->path() / "Brisalto.saver", fs::copy_options::recursive);
    gPictureWritten =
        WriteQuadrantPicture(gScratch->file("Brisalto.saver/Contents/Resources/Brisalto.tiff"));
  }
  static void TearDownTestSuite() {
    delete gScratch;
    gScratch = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(gPictureWritten); }

  // The program on a connection handed over in WAYLAND_SOCKET (and no
  // WAYLAND_DISPLAY), as a lock screen hosts it: a relay of the test's own
  // between it and the compositor plays the host. No child when the relay
  // could not be made.
  struct HandedOver {
    std::unique_ptr<WaylandRelay> relay;
    std::unique_ptr<Subprocess> child;
    std::string socket;  // "WAYLAND_SOCKET=N", as the program names it
  };
  HandedOver startHandedOver(WaylandCompositor& compositor, std::vector<std::string> args,
                             std::vector<std::string> env = {}) {
    HandedOver run;
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return run;
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    run.relay = std::make_unique<WaylandRelay>(ends[1], compositor.socketPath());
    if (run.relay->ok()) {
      run.socket = "WAYLAND_SOCKET=" + std::to_string(ends[0]);
      env.insert(env.end(), {run.socket, "WAYLAND_DISPLAY="});
      run.child = start(compositor, std::move(args), env);
    }
    close(ends[0]);
    return run;
  }

  // The program on compositor, as its user, with the test bundle (or
  // another), its output into a log of the test's.
  std::unique_ptr<Subprocess> start(WaylandCompositor& compositor, std::vector<std::string> args,
                                    std::vector<std::string> env = {},
                                    const std::string& bundle = {}) {
    // The program finds its library beside it, in the copy too; no
    // LD_LIBRARY_PATH, which would give every compositor's copy driver
    // settings of its own to measure.
    const fs::path exe = BRISALTO_EXE;
    (void)compositor.reachable((exe.parent_path() / "../lib/brisalto").string());
    const std::string program = compositor.reachable(BRISALTO_EXE);
    const std::string chosen =
        compositor.reachable(bundle.empty() ? gScratch->file("Brisalto.saver") : bundle);
    args.insert(args.begin(), {program, "--bundle", chosen});
    const std::vector<std::string> base = compositor.environment();
    env.insert(env.end(), base.begin(), base.end());
    const std::string log = gScratch->file(std::to_string(++_runs) + ".log");
    auto child = std::make_unique<Subprocess>(compositor.asUser(args), log, env);
    EXPECT_TRUE(child->started());
    return child;
  }

  // Until a screenshot (of output, or cropped to the window when crop) shows
  // the upright flag at width x height, or a start has had its time.
  static ::testing::AssertionResult showsFlag(const WaylandCompositor& compositor, int width,
                                              int height, bool crop, const std::string& output = {},
                                              RgbaImage* screen = nullptr) {
    std::string why;
    RgbaImage shown;
    for (const auto end = Clock::now() + kStartUpLimit; Clock::now() < end;
         std::this_thread::sleep_for(100ms)) {
      why.clear();
      RgbaImage shot = compositor.screenshot(output);
      shown = crop ? Crop(shot) : shot;
      if (shown.width == width && shown.height == height && ShowsUprightFlag(shown, why)) {
        if (screen != nullptr) *screen = std::move(shot);
        return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure()
           << "shown " << shown.width << "x" << shown.height << ": " << why;
  }

  // The program's commits once none has come for a second (some sixty
  // frames' time), or -1 if they still come after 20 s.
  static int CommitsOnceQuiet(const Subprocess& child) {
    return static_cast<int>(
        CountOnceQuiet([&] { return Commits(child.output()); }, 1s, 20s, 100ms));
  }

  // The program's commits once past count, or after 20 s.
  static int CommitsPast(const Subprocess& child, int count) {
    int now = Commits(child.output());
    for (const auto end = Clock::now() + 20s; now <= count && Clock::now() < end;
         now = Commits(child.output())) {
      std::this_thread::sleep_for(100ms);
    }
    return now;
  }

  static void saveScreenshot(const RgbaImage& image, const std::string& name) {
    fs::create_directories(BRISALTO_SCREENSHOT_DIR);
    const Result<void> written =
        WritePng(image, std::string(BRISALTO_SCREENSHOT_DIR) + "/" + name, 6);
    EXPECT_TRUE(written.ok()) << written.error().message();
  }

  // Runs command (a key or a close) until the program ends, at most three
  // times; its exit code, or -1 if it never ended. A virtual keyboard is new
  // to the seat, and a key typed before the program has bound that keyboard
  // reaches no one, as on a desktop a key pressed while a keyboard is being
  // plugged in: on a loaded machine the first may be lost, never all three.
  static int pressUntilEnded(const WaylandCompositor& compositor, Subprocess& child,
                             const std::vector<std::string>& command) {
    for (int tries = 0; tries < 3; ++tries) {
      EXPECT_EQ(compositor.run(command), 0);
      if (const int code = child.wait(5s); code != -1) return code;
    }
    return -1;
  }

  static int stop(Subprocess& child, int signal) {
    child.signal(signal);
    return child.wait(10s);
  }

  static ScratchDir* gScratch;
  static bool gPictureWritten;
  int _runs = 0;
};

ScratchDir* WaylandTest::gScratch = nullptr;
bool WaylandTest::gPictureWritten = false;

// Under weston, one compositor for the suite.
class WestonTest : public WaylandTest {
 protected:
  static void SetUpTestSuite() {
    WaylandTest::SetUpTestSuite();
    gWeston = new WaylandCompositor({.kind = Kind::kWeston, .width = 800, .height = 600});
  }
  static void TearDownTestSuite() {
    delete gWeston;
    WaylandTest::TearDownTestSuite();
  }
  void SetUp() override {
    WaylandTest::SetUp();
    ASSERT_TRUE(gWeston->ok()) << gWeston->error();
  }
  static WaylandCompositor* gWeston;
};

WaylandCompositor* WestonTest::gWeston = nullptr;

TEST_F(WestonTest, OwnWindowShowsTheUprightFlag) {
  auto child = start(*gWeston, {"--window", "--size", "480x360"});
  RgbaImage screen;
  EXPECT_TRUE(showsFlag(*gWeston, 480, 360, true, {}, &screen)) << child->output();
  saveScreenshot(screen, "wayland-own-window-test-picture.png");
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << child->output();
}

// A geometry's size sizes the window on Wayland too; its place is the
// compositor's to choose, and asking for one is no error.
TEST_F(WestonTest, GeometrySizesTheOwnWindow) {
  auto child = start(*gWeston, {"--window", "-geometry", "320x240-100+50"});
  EXPECT_TRUE(showsFlag(*gWeston, 320, 240, true, {})) << child->output();
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << child->output();
}

TEST_F(WestonTest, FullscreenCoversTheOutput) {
  auto child = start(*gWeston, {"--fullscreen"});
  RgbaImage screen;
  EXPECT_TRUE(showsFlag(*gWeston, 800, 600, false, {}, &screen)) << child->output();
  saveScreenshot(screen, "wayland-fullscreen-test-picture.png");
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << child->output();
}

// The module's own picture, for people to look at.
TEST_F(WestonTest, ScreenshotOfTheModulesOwnFlag) {
  auto child = start(*gWeston, {"--fullscreen"}, {}, BRISALTO_BUNDLE);
  const auto background = [](const RgbaImage& screen) {
    int pixels = 0;
    for (std::size_t i = 0; i < screen.pixels.size(); i += 4) {
      pixels += IsBackground(&screen.pixels[i]);
    }
    return pixels;
  };
  RgbaImage screen;
  for (const auto end = Clock::now() + kStartUpLimit; Clock::now() < end;
       std::this_thread::sleep_for(100ms)) {
    screen = gWeston->screenshot();
    if (screen.width == 800 && background(screen) == 0) break;
  }
  std::this_thread::sleep_for(1500ms);  // well into the waving
  screen = gWeston->screenshot();
  ASSERT_EQ(screen.width, 800) << child->output();
  EXPECT_EQ(background(screen), 0);
  saveScreenshot(screen, "wayland-fullscreen.png");
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << child->output();
}

TEST_F(WestonTest, StopSignalsEndTheEngineByThatSignalPromptly) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    auto child = start(*gWeston, {"--window", "--size", "320x240"});
    ASSERT_TRUE(showsFlag(*gWeston, 320, 240, true)) << child->output();
    const auto sent = Clock::now();
    EXPECT_EQ(stop(*child, signal), 128 + signal) << child->output();
    EXPECT_LT(Clock::now() - sent, kStopEndsWithin);
    EXPECT_EQ(child->output(), "");
  }
}

TEST_F(WestonTest, FramesOptionEndsTheWindowWithZero) {
  auto child = start(*gWeston, {"--window", "--size", "320x240", "--frames", "3"});
  EXPECT_EQ(child->wait(20s), 0) << child->output();
}

// The children of a process, from /proc.
std::vector<pid_t> Children(pid_t parent) {
  const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent);
  std::ifstream list(task + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// `make run`'s script in a session with a compositor and no X display opens
// the window there, and renders nothing headless.
TEST_F(WestonTest, MakeRunOpensAWindowOnWaylandWithoutAnXDisplay) {
  const fs::path build = fs::path(BRISALTO_EXE).parent_path().parent_path();
  const std::string folder = gScratch->file("make-run");
  fs::create_directories(folder);
  Subprocess run({"/bin/sh", BRISALTO_SOURCE_DIR "/scripts/run.sh", build.string()},
                 gScratch->file("make-run.log"), gWeston->environment(), folder);
  RgbaImage shown;
  for (const auto end = Clock::now() + kStartUpLimit; Clock::now() < end && shown.width == 0;
       std::this_thread::sleep_for(100ms)) {
    shown = Crop(gWeston->screenshot());
  }
  EXPECT_GT(shown.width, 0) << "no window; " << run.output();
  EXPECT_FALSE(fs::exists(fs::path(folder) / "out")) << run.output();
  // Ctrl-C's stop ends the window, and the script with it.
  for (const pid_t child : Children(run.pid())) kill(child, SIGTERM);
  EXPECT_EQ(run.wait(10s), 128 + SIGTERM) << run.output();
  EXPECT_FALSE(fs::exists(fs::path(folder) / "out")) << run.output();
}

TEST_F(WaylandTest, LosingTheCompositorEndsWithOneLineAndExitOneNotACrash) {
  WaylandCompositor weston({.kind = Kind::kWeston});
  ASSERT_TRUE(weston.ok()) << weston.error();
  auto child = start(weston, {"--window", "--size", "320x240"});
  ASSERT_TRUE(showsFlag(weston, 320, 240, true)) << child->output();
  weston.kill();
  EXPECT_EQ(child->wait(10s), 1) << "128 + n means killed by signal n; " << child->output();
  EXPECT_EQ(child->output(),
            "brisalto: lost the connection to Wayland display '" + weston.socket() + "'\n");
}

// Each compositor lacks what the mode needs; nothing is drawn, one line says what.
TEST_F(WaylandTest, AMissingCompositorOrProtocolExitsOneNamingIt) {
  struct Case {
    const char* shell;  // null: no compositor at all
    const char* mode;
    const char* says;
  };
  const Case cases[] = {
      {nullptr, "--window", "cannot connect to Wayland display 'brisalto-nowhere': "},
      {"fullscreen-shell.so", "--window", "has no xdg-shell (xdg_wm_base), which a window needs"},
      {"desktop-shell.so", "--root",
       "has no layer shell (zwlr_layer_shell_v1), which --root needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell != nullptr ? c.shell : "no compositor");
    WaylandCompositor weston(
        {.kind = Kind::kWeston, .westonShell = c.shell ? c.shell : "desktop-shell.so"});
    ASSERT_TRUE(weston.ok()) << weston.error();
    std::vector<std::string> env;
    if (c.shell == nullptr) env.push_back("WAYLAND_DISPLAY=brisalto-nowhere");
    auto child = start(weston, {c.mode}, env);
    EXPECT_EQ(child->wait(20s), 1);
    const std::string output = child->output();
    EXPECT_TRUE(output.starts_with("brisalto: ")) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  }
}

// Under sway as an ordinary user, one compositor per test: they change its outputs.
class SwayTest : public WaylandTest {
 protected:
  void SetUp() override {
    WaylandTest::SetUp();
    _sway = std::make_unique<WaylandCompositor>(WaylandCompositor::Settings{.kind = Kind::kSway});
    ASSERT_TRUE(_sway->ok()) << _sway->error();
  }
  std::unique_ptr<WaylandCompositor> _sway;
};

TEST_F(SwayTest, RootDrawsAFlagOnEveryOutputAndEndsOnAKeyPress) {
  ASSERT_TRUE(_sway->swaymsg("create_output"));
  const std::vector<std::string> two = _sway->outputs();
  ASSERT_EQ(two.size(), 2u);
  auto child = start(*_sway, {"--root"});
  for (const std::string& output : two) {
    SCOPED_TRACE(output);
    RgbaImage shot;
    EXPECT_TRUE(showsFlag(*_sway, 640, 480, false, output, &shot)) << child->output();
    saveScreenshot(shot, "wayland-root-" + output + "-test-picture.png");
  }
  ASSERT_TRUE(_sway->swaymsg("create_output"));
  const std::vector<std::string> three = _sway->outputs();
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(showsFlag(*_sway, 640, 480, false, three.back())) << child->output();
  // The key goes to the saver, which has the keyboard; wtype's keyboard
  // is new to the seat, so it waits a moment before typing.
  EXPECT_EQ(pressUntilEnded(*_sway, *child, {"/usr/bin/wtype", "-s", "300", "-k", "space"}), 0)
      << child->output();
  EXPECT_EQ(child->output(), "");
}

// The pixels of a screenshot that have the colour of its top-left one:
// all of them where nothing is drawn.
int PixelsLikeTheFirst(const RgbaImage& screen) {
  int pixels = 0;
  for (std::size_t i = 0; i < screen.pixels.size(); i += 4) {
    pixels += std::equal(&screen.pixels[i], &screen.pixels[i + 3], screen.pixels.data()) ? 1 : 0;
  }
  return pixels;
}

// sway with nothing on its background layer but the wallpaper.
class SwayWallpaperTest : public WaylandTest {
 protected:
  void SetUp() override {
    WaylandTest::SetUp();
    _sway = std::make_unique<WaylandCompositor>(
        WaylandCompositor::Settings{.kind = Kind::kSway, .swaybg = false});
    ASSERT_TRUE(_sway->ok()) << _sway->error();
    ASSERT_TRUE(_sway->swaymsg("create_output"));
    _outputs = _sway->outputs();
    ASSERT_EQ(_outputs.size(), 2u);
    _empty = _sway->screenshot(_outputs.front());
    ASSERT_EQ(PixelsLikeTheFirst(_empty), 640 * 480);
  }
  // Pixels of the colour of an output where nothing is drawn.
  [[nodiscard]] int emptyPixels(const RgbaImage& screen) const {
    int pixels = 0;
    for (std::size_t i = 0; i < screen.pixels.size(); i += 4) {
      pixels += std::equal(&screen.pixels[i], &screen.pixels[i + 3], _empty.pixels.data()) ? 1 : 0;
    }
    return pixels;
  }
  std::unique_ptr<WaylandCompositor> _sway;
  std::vector<std::string> _outputs;
  RgbaImage _empty;
};

// The wallpaper: on the background layer of every output, below a window
// (here the program's own, tiled over the whole output, with the module's
// own picture rather than the test's), and still
// there after a key (typed on a keyboard of the seat) and a pointer move;
// a stop ends it.
TEST_F(SwayWallpaperTest, IsBelowTheWindowsOfEveryOutputAndInputDoesNotEndIt) {
  const std::vector<std::string>& two = _outputs;
  auto keyboard = _sway->keyboard();
  auto child = start(*_sway, {"--wallpaper"});
  for (const std::string& output : two) {
    SCOPED_TRACE(output);
    RgbaImage shot;
    EXPECT_TRUE(showsFlag(*_sway, 640, 480, false, output, &shot)) << child->output();
    saveScreenshot(shot, "wayland-wallpaper-" + output + "-test-picture.png");
  }
  ASSERT_TRUE(_sway->swaymsg("focus output " + two.front()));
  const std::string own = gScratch->file("Own.saver");
  if (!fs::exists(own)) fs::copy(BRISALTO_BUNDLE, own, fs::copy_options::recursive);
  auto window = start(*_sway, {"--window"}, {}, own);
  RgbaImage covered;
  for (const auto end = Clock::now() + kStartUpLimit; Clock::now() < end;
       std::this_thread::sleep_for(100ms)) {
    std::string why;
    covered = _sway->screenshot(two.front());
    if (covered.width == 640 && !ShowsUprightFlag(covered, why)) break;
  }
  std::string why;
  EXPECT_FALSE(ShowsUprightFlag(covered, why)) << "the window is not above the wallpaper";
  saveScreenshot(covered, "wayland-wallpaper-below-a-window.png");
  EXPECT_EQ(stop(*window, SIGTERM), 128 + SIGTERM) << window->output();
  EXPECT_EQ(_sway->run({"/usr/bin/wtype", "-s", "300", "-k", "space"}), 0);
  EXPECT_TRUE(_sway->swaymsg("seat - cursor set 100 100"));
  EXPECT_TRUE(_sway->swaymsg("seat - cursor move 200 150"));
  EXPECT_EQ(child->wait(2s), -1) << child->output();
  for (const std::string& output : two) {
    SCOPED_TRACE(output);
    EXPECT_TRUE(showsFlag(*_sway, 640, 480, false, output)) << child->output();
  }
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << child->output();
  EXPECT_EQ(child->output(), "");
}

// As a lock screen hosts it: on a connection handed over in WAYLAND_SOCKET
// (no WAYLAND_DISPLAY; the host, here a relay, between it and the
// compositor), on every output, or on the one the host names; a stop ends
// it, and so does the host going, with the one line of a lost connection.
TEST_F(SwayWallpaperTest, OnAHandedOverConnectionDrawsWhereTheHostSays) {
  const std::vector<std::string>& two = _outputs;
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "one output named, then the host goes" : "every output, then a stop");
    std::vector<std::string> env;
    if (named) env.push_back("SWAYLOCK_PLUGIN_OUTPUT_NAME=" + two.back());
    HandedOver run = startHandedOver(*_sway, {"--wallpaper"}, env);
    ASSERT_TRUE(run.child != nullptr) << "no relay in front of sway";
    auto& host = run.relay;
    auto& child = run.child;
    const std::string& handed = run.socket;
    RgbaImage shot;
    EXPECT_TRUE(showsFlag(*_sway, 640, 480, false, two.back(), &shot)) << child->output();
    if (named) {
      saveScreenshot(shot, "wayland-wallpaper-handed-over-test-picture.png");
      EXPECT_EQ(emptyPixels(_sway->screenshot(two.front())), 640 * 480) << child->output();
      host.reset();
      EXPECT_EQ(child->wait(10s), 1) << child->output();
      EXPECT_EQ(child->output(),
                "brisalto: lost the connection to Wayland display '" + handed + "'\n");
    } else {
      EXPECT_TRUE(showsFlag(*_sway, 640, 480, false, two.front())) << child->output();
      EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << child->output();
      EXPECT_EQ(child->output(), "");
    }
  }
}

// The screen saver's layers on sway's output and a second one, on a
// connection handed over through a relay that can hold back or take away
// what the compositor says of the second; the program logs its requests.
// Both outputs show the flag before a test goes on.
class SwayLayersTest : public SwayTest {
 protected:
  void SetUp() override {
    SwayTest::SetUp();
    ASSERT_TRUE(_sway->swaymsg("create_output"));
    _outputs = _sway->outputs();
    ASSERT_EQ(_outputs.size(), 2u);
    _run = startHandedOver(*_sway, {"--root"}, {"WAYLAND_DEBUG=client"});
    ASSERT_TRUE(_run.child != nullptr) << "no relay in front of sway";
    for (const std::string& output : _outputs) {
      EXPECT_TRUE(showsFlag(*_sway, 640, 480, false, output)) << Said(_run.child->output());
    }
  }
  std::vector<std::string> _outputs;
  HandedOver _run;
};

// An output that is off gets no frame callbacks (a compositor sends none
// for what nobody sees), and its layer draws nothing until one comes; the
// other output's goes on. Headless sway 1.7 cannot power an output off, so a
// relay in front of it holds back the callbacks of the second output's layer.
TEST_F(SwayLayersTest, ALayerWithoutFrameCallbacksDrawsNothingAndTheOtherGoesOn) {
  WaylandRelay& relay = *_run.relay;
  auto& child = _run.child;
  // The surfaces in the order they were made: one per output, in the
  // compositor's order.
  const std::regex made("wl_compositor@[0-9]+\\.create_surface\\(new id wl_surface@([0-9]+)\\)");
  std::vector<std::string> surfaces;
  const std::string log = child->output();
  for (std::sregex_iterator it(log.begin(), log.end(), made), end; it != end; ++it) {
    surfaces.push_back((*it)[1]);
  }
  ASSERT_EQ(surfaces.size(), 2u) << Said(log);
  const auto commitsOf = [&](const std::string& surface) {
    const std::string log = child->output();
    const std::string request = "-> wl_surface@" + surface + ".commit()";
    int count = 0;
    for (std::size_t at = log.find(request); at != std::string::npos;
         at = log.find(request, at + 1)) {
      ++count;
    }
    return count;
  };
  relay.holdFramesOfLastOutput();
  const int held =
      static_cast<int>(CountOnceQuiet([&] { return commitsOf(surfaces.back()); }, 1s, 20s, 100ms));
  const int other = commitsOf(surfaces.front());
  std::this_thread::sleep_for(1500ms);
  EXPECT_GE(held, 0) << "still drawing 20 s after its callbacks stopped";
  EXPECT_EQ(commitsOf(surfaces.back()), held);
  EXPECT_GT(commitsOf(surfaces.front()), other + 10) << Said(child->output());
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << Said(child->output());
}

// An output that goes takes its layer with it, and the other outputs keep
// their flags. Headless sway 1.7 can neither unplug nor disable an output
// (`disable` and `dpms off` fail to commit), so a relay in front of it tells
// the program the second output's global is gone, as sway would on an unplug;
// the layer the program then destroys leaves the real output.
TEST_F(SwayLayersTest, AnOutputThatGoesTakesItsLayerAndTheOthersKeepTheirFlags) {
  WaylandRelay& relay = *_run.relay;
  auto& child = _run.child;
  ASSERT_TRUE(relay.removeLastOutput());
  int left = -1;
  for (const auto end = Clock::now() + kStartUpLimit; Clock::now() < end && left != 0;
       std::this_thread::sleep_for(100ms)) {
    const RgbaImage shot = _sway->screenshot(_outputs.back());
    left = shot.width == 640 ? 640 * 480 - PixelsLikeTheFirst(shot) : -1;
    if (left == 0 && !IsBackground(shot.pixels.data())) left = -1;
  }
  EXPECT_EQ(left, 0) << "the gone output's layer is still shown; " << Said(child->output());
  EXPECT_NE(child->output().find("zwlr_layer_surface_v1@"), std::string::npos);
  const int commits = Commits(child->output());
  EXPECT_GT(CommitsPast(*child, commits + 30), commits + 30) << Said(child->output());
  EXPECT_TRUE(showsFlag(*_sway, 640, 480, false, _outputs.front())) << Said(child->output());
  EXPECT_EQ(child->wait(0ms), -1) << Said(child->output());
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << Said(child->output());
  EXPECT_EQ(Said(child->output()), "");
}

// The window ends on Escape, q (in any case) and the compositor's close; other keys it ignores.
TEST_F(SwayTest, EscapeQOrClosingEndTheWindowAndOtherKeysDoNot) {
  struct Case {
    std::vector<std::string> command;
    bool ends;
  };
  const Case cases[] = {
      {{"/usr/bin/wtype", "-s", "300", "-k", "Escape"}, true},
      {{"/usr/bin/wtype", "-s", "300", "-k", "q"}, true},
      {{"/usr/bin/wtype", "-s", "300", "-M", "shift", "-k", "q", "-m", "shift"}, true},
      {{"/usr/bin/swaymsg", "[app_id=brisalto] kill"}, true},
      {{"/usr/bin/wtype", "-s", "300", "-k", "a", "-k", "space"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    auto child = start(*_sway, {"--window"});
    ASSERT_TRUE(showsFlag(*_sway, 640, 480, false)) << child->output();
    if (c.ends) {
      EXPECT_EQ(pressUntilEnded(*_sway, *child, c.command), 0) << child->output();
    } else {
      EXPECT_EQ(_sway->run(c.command), 0);
      EXPECT_EQ(child->wait(1s), -1) << child->output();
    }
    if (!c.ends) {
      EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << child->output();
    }
  }
}

// Tiled, the window fills the output; floating, it takes the size asked.
TEST_F(SwayTest, ResizingTheWindowResizesTheFrame) {
  auto child = start(*_sway, {"--window", "--size", "320x240"});
  EXPECT_TRUE(showsFlag(*_sway, 640, 480, false)) << child->output();
  ASSERT_TRUE(_sway->swaymsg("[app_id=brisalto] floating enable, resize set 400 300"));
  EXPECT_TRUE(showsFlag(*_sway, 400, 300, true)) << child->output();
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << child->output();
}

// On another workspace the window is not shown: the compositor asks for no
// frame and none is drawn, until it is shown again.
TEST_F(SwayTest, AHiddenWindowDrawsNothingUntilShownAgain) {
  auto child = start(*_sway, {"--window"}, {"WAYLAND_DEBUG=client"});
  ASSERT_TRUE(showsFlag(*_sway, 640, 480, false)) << Said(child->output());
  CommitsPast(*child, 10);  // drawing for a while, however slowly
  ASSERT_TRUE(_sway->swaymsg("workspace 2"));
  // A frame in flight may still land, however long a loaded compositor takes.
  const int hidden = CommitsOnceQuiet(*child);
  std::this_thread::sleep_for(1500ms);
  const int stillHidden = Commits(child->output());
  ASSERT_TRUE(_sway->swaymsg("workspace 1"));
  const int shownAgain = CommitsPast(*child, stillHidden + 10);
  std::printf("commits: %d when hidden, %d 1.5 s later, %d once shown again\n", hidden, stillHidden,
              shownAgain);
  EXPECT_GT(hidden, 10) << "still committing 20 s after it was hidden, or never before";
  EXPECT_EQ(stillHidden, hidden);
  EXPECT_GT(shownAgain, stillHidden + 10) << "not drawing 20 s after it was shown again";
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << Said(child->output());
}

// At scale 2 the buffer has the output's pixels (640 x 480), not its
// surface units (320 x 240), and the flag fills them.
TEST_F(SwayTest, ScaleTwoDrawsAtTheOutputsPixels) {
  ASSERT_TRUE(_sway->swaymsg("output * scale 2"));
  auto child = start(*_sway, {"--root"}, {"WAYLAND_DEBUG=client"});
  EXPECT_TRUE(showsFlag(*_sway, 640, 480, false)) << Said(child->output());
  const std::string log = child->output();
  EXPECT_NE(log.find(".set_buffer_scale(2)"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      log, std::regex("create_buffer\\(new id wl_buffer@[0-9]+, [0-9]+, 640, 480,")))
      << "no 640 x 480 buffer";
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << Said(child->output());
}

// Debian 12's swaylock (1.7.2) locks its sway (1.7, which has no session-lock
// protocol) with an overlay on the layer shell, as the saver's, and an input
// inhibitor; here in this colour.
constexpr std::uint8_t kLockColour[3] = {0x33, 0x66, 0x99};

// The screen locked: every pixel of every output is the lock's colour.
int PixelsNotLocked(const RgbaImage& screen) {
  int pixels = screen.width > 0 ? 0 : 1;
  for (std::size_t i = 0; i < screen.pixels.size(); i += 4) {
    pixels += std::equal(kLockColour, kLockColour + 3, &screen.pixels[i]) ? 0 : 1;
  }
  return pixels;
}

// The saver and the real locker under sway, with a keyboard on the seat that
// stays, as at a desk: the saver judges by where the compositor puts it.
class SwayLockTest : public SwayTest {
 protected:
  void SetUp() override {
    SwayTest::SetUp();
    _keyboard = _sway->keyboard();
  }

  [[nodiscard]] std::unique_ptr<Subprocess> lock() const {
    return _sway->launch({"/usr/bin/swaylock", "-c", "336699"});
  }

  // Until every output shows the lock alone, or a start has had its time.
  ::testing::AssertionResult showsLock(RgbaImage* screen = nullptr) const {
    const std::vector<std::string> outputs = _sway->outputs();
    std::string why = "no outputs";
    for (const auto end = Clock::now() + kStartUpLimit; Clock::now() < end;
         std::this_thread::sleep_for(100ms)) {
      why.clear();
      for (const std::string& output : outputs) {
        RgbaImage shot = _sway->screenshot(output);
        if (const int others = PixelsNotLocked(shot); others > 0) {
          why += output + ": " + std::to_string(others) + " pixels not the lock's; ";
        } else if (screen != nullptr) {
          *screen = std::move(shot);
        }
      }
      if (why.empty()) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << why;
  }

  // A key typed goes to the lock, whose ring then shows in the middle of the
  // first output for some seconds. As in pressUntilEnded, the first key of a
  // keyboard new to the seat may be lost on a loaded machine, never three.
  ::testing::AssertionResult keyReachesLock() const {
    const std::vector<std::string> outputs = _sway->outputs();
    if (outputs.empty()) return ::testing::AssertionFailure() << "no outputs";
    const std::string& first = outputs.front();
    for (int tries = 0; tries < 3; ++tries) {
      if (_sway->run({"/usr/bin/wtype", "-s", "300", "-k", "space"}) != 0) {
        return ::testing::AssertionFailure() << "wtype failed";
      }
      for (const auto end = Clock::now() + 2s; Clock::now() < end;
           std::this_thread::sleep_for(100ms)) {
        const RgbaImage shot = _sway->screenshot(first);
        if (shot.width == 0) continue;
        const std::size_t middle =
            (static_cast<std::size_t>(shot.height / 2) * shot.width + shot.width / 2) * 4;
        if (!std::equal(kLockColour, kLockColour + 3, &shot.pixels[middle])) {
          return ::testing::AssertionSuccess();
        }
      }
    }
    return ::testing::AssertionFailure() << "the lock showed no sign of a key";
  }

  std::unique_ptr<Subprocess> _keyboard;
};

// The lock first (the saver started by idleness on a locked screen): the
// locker keeps the keyboard, and the saver, finding it so once its first
// frame is out, ends rather than draw unseen under the lock.
TEST_F(SwayLockTest, ASaverStartedUnderALockEndsAndTheLockKeepsTheScreenAndKeys) {
  ASSERT_TRUE(_sway->swaymsg("create_output"));
  auto locker = lock();
  ASSERT_TRUE(showsLock()) << locker->output();
  auto child = start(*_sway, {"--root"}, {"WAYLAND_DEBUG=client"});
  EXPECT_EQ(child->wait(kStartUpLimit), 0) << Said(child->output());
  std::printf("commits before it ended: %d\n", Commits(child->output()));
  EXPECT_EQ(Said(child->output()), "");
  RgbaImage screen;
  EXPECT_TRUE(showsLock(&screen));
  saveScreenshot(screen, "wayland-lock-after-saver-under-it.png");
  EXPECT_TRUE(keyReachesLock());
}

// The saver first: sway 1.7 puts a layer surface made later below an older
// one of the same layer, and gives the keyboard to the older, so a locker
// started over the saver would be hidden and its first key lost. The recipe's
// lock therefore ends the saver and waits for it to go before it locks
// (`pkill -x brisalto; timeout 2 pidwait -x brisalto; swaylock -f`; here by
// the saver's own process id, other tests' savers running on the machine too).
TEST_F(SwayLockTest, TheRecipesLockEndsTheSaverFirstAndTakesTheScreenAndKeys) {
  ASSERT_TRUE(_sway->swaymsg("create_output"));
  auto child = start(*_sway, {"--root"}, {"WAYLAND_DEBUG=client"});
  for (const std::string& output : _sway->outputs()) {
    EXPECT_TRUE(showsFlag(*_sway, 640, 480, false, output)) << Said(child->output());
  }
  // With the keyboard its own, the saver goes on.
  const int shown = Commits(child->output());
  EXPECT_GT(CommitsPast(*child, shown + 60), shown + 60) << Said(child->output());
  EXPECT_EQ(child->wait(0ms), -1) << Said(child->output());
  EXPECT_EQ(stop(*child, SIGTERM), 128 + SIGTERM) << Said(child->output());
  auto locker = lock();
  RgbaImage screen;
  EXPECT_TRUE(showsLock(&screen)) << locker->output();
  saveScreenshot(screen, "wayland-lock-after-saver.png");
  EXPECT_TRUE(keyReachesLock());
}

}  // namespace
