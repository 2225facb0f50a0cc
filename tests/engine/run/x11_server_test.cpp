// The real program on an X server seen through a relay of the test's own
// (tests/platform/display/XRelay), and on servers that stop answering: drawing on
// someone else's window holds the server for nobody (no GrabServer
// request); a server that answers the first requests and then freezes, at
// any round trip before the first frame, ends the start with the
// deadline's one line; so does a frozen server for XScreenSaver's image; a
// settings dialog's preview with desktop grabs shows a flag, not black (its
// screenshot goes to <build>/screenshots); and a window of its own placed
// wholly off the screen still draws its frames.
#include <gtest/gtest.h>

// After gtest, whose templates Xlib's None and Bool macros would break.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/png/PngWriter.h"

#include "tests/engine/FaultChecks.h"
#include "tests/platform/display/XRelay.h"
#include "tests/platform/display/XvfbServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StartUp.h"
#include "tests/support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

// Set by hand, the driver's settings are not measured first.
const std::vector<std::string> kDriverSet = {"LP_NUM_THREADS=2", "LP_NATIVE_VECTOR_WIDTH=128"};
// The start's deadline is 5 s; the limit leaves room for a loaded machine.
constexpr auto kUnansweredLimit = 30s;
constexpr int kGrabServer = 36;  // X_GrabServer
constexpr int kCopyArea = 62;    // X_CopyArea: a present on someone else's window

constexpr const char* kImageHelper = "/usr/libexec/xscreensaver/xscreensaver-getimage";

class X11Server : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(_server.ok()) << _server.error(); }

  Subprocess start(const std::string& display, std::vector<std::string> args,
                   std::vector<std::string> env = {}, std::vector<int> blocked = {}) {
    args.insert(args.begin(), {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE});
    env.insert(env.end(), kDriverSet.begin(), kDriverSet.end());
    env.push_back("DISPLAY=" + display);
    return Subprocess(args, _scratch.file("log.txt"),
                      ChildSetup{.env = env, .blockedSignals = std::move(blocked)});
  }

  XvfbServer _server{640, 480};
  ScratchDir _scratch;
};

TEST_F(X11Server, FramesOnSomeoneElsesWindowGrabTheServerNever) {
  const unsigned long window = LeaveWindow(_server);
  XRelay relay(_server.display());
  ASSERT_TRUE(relay.ok());
  Subprocess child =
      start(relay.display(), {"--window-id", std::to_string(window), "--frames", "30"});
  ASSERT_EQ(child.wait(kStartUpLimit), 0) << child.output();
  EXPECT_GE(relay.requests(kCopyArea), 30);
  EXPECT_EQ(relay.requests(kGrabServer), 0);
}

// Where the relay freezes: after this share (in eighths) of the replies a
// start takes to its first frame, measured first through a relay that never does.
class FreezingServer : public X11Server, public testing::WithParamInterface<int> {};

TEST_P(FreezingServer, AtAnyRoundTripBeforeTheFirstFrameEndsWithTheDeadlinesLine) {
  const unsigned long window = LeaveWindow(_server);
  const std::vector<std::string> args = {"--window-id", std::to_string(window), "--frames", "1"};
  long firstFrame = 0;
  {
    XRelay relay(_server.display());
    ASSERT_TRUE(relay.ok());
    Subprocess whole = start(relay.display(), args);
    ASSERT_EQ(whole.wait(kStartUpLimit), 0) << whole.output();
    // A present here is a copy onto the window; without one, the whole run.
    firstFrame =
        relay.repliesBefore(kCopyArea) >= 0 ? relay.repliesBefore(kCopyArea) : relay.replies();
    ASSERT_GT(firstFrame, 1);
  }
  const long after = firstFrame * GetParam() / 8;
  SCOPED_TRACE("frozen after " + std::to_string(after) + " of " + std::to_string(firstFrame) +
               " replies");
  XRelay relay(_server.display(), after);
  ASSERT_TRUE(relay.ok());
  Subprocess child = start(relay.display(), args);
  EXPECT_EQ(child.wait(kUnansweredLimit), 1) << "-1: still running; " << child.output();
  EXPECT_EQ(child.output(),
            "brisalto: display '" + relay.display() + "' did not answer within 5 s\n");
}

INSTANTIATE_TEST_SUITE_P(Eighths, FreezingServer, testing::Range(0, 8));

// A parent may hand the program down a mask that blocks every real-time
// signal: a start on a frozen server still ends at its deadline.
TEST_F(X11Server, AStartOnAFrozenServerEndsAtItsDeadlineWhateverMaskItWasHanded) {
  std::vector<int> realTime;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) realTime.push_back(signal);
  _server.pause();
  Subprocess child = start(_server.display(), {"--window"}, {}, realTime);
  const int code = child.wait(kUnansweredLimit);
  _server.resume();
  EXPECT_EQ(code, 1) << "-1: still running; " << child.output();
  EXPECT_EQ(child.output(),
            "brisalto: display '" + _server.display() + "' did not answer within 5 s\n");
}

// The picture XScreenSaver's image settings give is drawn on a connection
// of its own, first: frozen there, the start ends as for the display.
TEST_F(X11Server, XScreenSaversImageOnAFrozenServerEndsWithTheDeadlinesLine) {
  if (access(kImageHelper, X_OK) != 0) {
    GTEST_SKIP() << "no xscreensaver-getimage (xscreensaver-data)";
  }
  _server.pause();
  Subprocess child = start(_server.display(), {"--window", "--xscreensaver-image"});
  const int code = child.wait(kUnansweredLimit);
  _server.resume();
  EXPECT_EQ(code, 1) << "-1: still running; " << child.output();
  const std::string output = child.output();
  const std::string line = "display '" + _server.display() + "' did not answer within 5 s\n";
  EXPECT_TRUE(output.ends_with("brisalto: " + line)) << output;
  EXPECT_LE(Lines(output), 2) << output;
}

// The mean of the brightest channel over the middle quarter: about 0 for a
// black flag, tens for the flag's own picture.
double MiddleBrightness(const RgbaImage& image) {
  double sum = 0;
  int count = 0;
  for (int y = image.height / 4; y < image.height * 3 / 4; ++y) {
    for (int x = image.width / 4; x < image.width * 3 / 4; ++x) {
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      sum += std::max({p[0], p[1], p[2]});
      ++count;
    }
  }
  return count > 0 ? sum / count : 0;
}

// As XScreenSaver's settings dialog runs a preview: a child of its window,
// with a screenshot of the whole screen taken before the dialog was mapped
// (an empty desktop: the bare black root) on the child's
// _SCREENSAVER_SCREENSHOT, which XScreenSaver's helper takes the desktop from.
TEST_F(X11Server, APreviewWithDesktopGrabsShowsAFlagNotBlack) {
  if (access(kImageHelper, X_OK) != 0) {
    GTEST_SKIP() << "no xscreensaver-getimage (xscreensaver-data)";
  }
  const std::filesystem::path home = _scratch.path() / "home";
  std::filesystem::create_directories(home);
  std::ofstream(home / ".xscreensaver") << "grabDesktopImages:\tTrue\ngrabVideoFrames:\tFalse\n"
                                           "chooseRandomImages:\tFalse\nimageDirectory:\t\n";
  Display* dpy = XOpenDisplay(_server.display().c_str());
  ASSERT_NE(dpy, nullptr);
  TolerateFailedGrabs();
  const Window root = DefaultRootWindow(dpy);
  const Pixmap shot = XCreatePixmap(dpy, root, 640, 480, DefaultDepth(dpy, 0));
  XCopyArea(dpy, root, shot, DefaultGC(dpy, 0), 0, 0, 640, 480, 0, 0);
  const Window dialog = XCreateSimpleWindow(dpy, root, 20, 20, 600, 440, 0, 0, 0x808080);
  const Window preview = XCreateSimpleWindow(dpy, dialog, 30, 40, 400, 300, 0, 0, 0);
  XChangeProperty(dpy, preview, XInternAtom(dpy, "_SCREENSAVER_SCREENSHOT", False), XA_PIXMAP, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&shot), 1);
  XMapWindow(dpy, preview);
  XMapWindow(dpy, dialog);
  XSync(dpy, False);
  Subprocess child =
      start(_server.display(), {"--window-id", std::to_string(preview), "--xscreensaver-image"},
            {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + _scratch.path().string()});
  RgbaImage seen;
  const bool flag = WaitFor(
      [&] {
        seen = GrabWindow(dpy, preview, 400, 300);
        return seen.width == 400 && MiddleBrightness(seen) > 15;
      },
      kStartUpLimit);
  std::filesystem::create_directories(BRISALTO_SCREENSHOT_DIR);
  EXPECT_TRUE(WritePng(seen, std::string(BRISALTO_SCREENSHOT_DIR) + "/preview-desktop-grab.png"));
  EXPECT_TRUE(flag) << "the middle's brightness: " << MiddleBrightness(seen) << "; "
                    << child.output();
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(10s), 128 + SIGTERM) << child.output();
  EXPECT_NE(child.output().find("the desktop grabbed is all black"), std::string::npos)
      << child.output();
  XCloseDisplay(dpy);
}

// Offsets as large as X coordinates go put the window past the screen's
// far corner: it is kept on the screen, and its frames are drawn.
TEST_F(X11Server, AWindowPlacedWhollyOffTheScreenDrawsItsFrames) {
  for (const char* geometry : {"320x240+32767+32767", "320x240-32767-32767"}) {
    SCOPED_TRACE(geometry);
    Subprocess child =
        start(_server.display(), {"--window", "-geometry", geometry, "--frames", "3"});
    EXPECT_EQ(child.wait(kStartUpLimit), 0) << "-1: still running; " << child.output();
    EXPECT_EQ(child.output(), "");
  }
}

}  // namespace
