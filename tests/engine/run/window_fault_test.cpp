// Faults a window run of the real program meets: its X server dying at any
// moment of start-up, in each display mode (every run ends with exit 1 and
// one line, never a signal); a window it cannot draw into, or too few
// descriptors (exit 1, one line); a window grown past what the driver
// draws (no crash, one line, drawn again once it shrinks); someone else's
// window destroyed, or its colormap freed, at any moment of start-up and
// then a stop (it ends, by the signal or as a window gone does, with at
// most one line); standard output and error closed at start (the stop pipe
// stays its own).
#include <gtest/gtest.h>

// After gtest, whose templates Xlib's None and Bool macros would break.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/FaultChecks.h"
#include "tests/platform/display/XvfbServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StartUp.h"
#include "tests/support/Subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What each mode draws on, on a server of its own; the window the test makes
// for it outlives the test's connection, which must close before the server
// is killed.
struct Mode {
  const char* name;
  std::vector<std::string> args;  // "{window}" stands for the test's window
  bool needsWindow;
};

const Mode kModes[] = {
    {"OwnWindow", {"--window"}, false},
    {"Root", {"--root"}, true},
    {"WindowId", {"--window-id", "{window}"}, true},
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class ServerDeath : public testing::TestWithParam<Mode> {
 protected:
  struct Run {
    int code;
    std::string output;
    Clock::duration took;
  };

  // Starts the program on a fresh server and kills the server after delay
  // (never, when negative).
  Run run(Clock::duration delay) {
    XvfbServer server(640, 480);
    EXPECT_TRUE(server.ok()) << server.error();
    const Mode& mode = GetParam();
    const unsigned long window = mode.needsWindow ? LeaveWindow(server) : 0;
    std::vector<std::string> args = {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE};
    for (const std::string& arg : mode.args) {
      args.push_back(arg == "{window}" ? std::to_string(window) : arg);
    }
    args.insert(args.end(), {"--frames", delay < 0s ? "3" : "100000"});
    std::vector<std::string> env = {"DISPLAY=" + server.display()};
    if (mode.needsWindow) env.push_back("XSCREENSAVER_WINDOW=" + std::to_string(window));
    const auto start = Clock::now();
    Subprocess child(args, _scratch.file("log.txt"), env);
    if (delay >= 0s) {
      std::this_thread::sleep_until(start + delay);
      server.kill();
    }
    const int code = child.wait(20s);
    return {code, child.output(), Clock::now() - start};
  }

  ScratchDir _scratch;
};

// The kills are spread over a whole run of three frames, start-up and all,
// measured first, so the sweep covers start-up on a slow build too. The
// first run may compile the driver's shaders; the second, measured, starts
// as every later one does.
TEST_P(ServerDeath, AtAnyMomentOfStartUpEndsWithOneLineAndExitOne) {
  const Run first = run(-1s);
  ASSERT_EQ(first.code, 0) << first.output;
  const Run whole = run(-1s);
  ASSERT_EQ(whole.code, 0) << whole.output;
  constexpr int kPoints = 40;
  std::map<std::string, int> endings;
  for (int point = 0; point <= kPoints; ++point) {
    const auto delay = whole.took * point / kPoints;
    const Run r = run(delay);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    EXPECT_EQ(r.code, 1) << "killed at " << ms << " ms (128 + n is signal n): " << r.output;
    EXPECT_EQ(Lines(r.output), 1) << "killed at " << ms << " ms: " << r.output;
    EXPECT_TRUE(r.output.starts_with("brisalto: ")) << r.output;
    ++endings[r.output.substr(0, r.output.find(" :"))];
  }
  for (const auto& [line, count] : endings) std::printf("%3d x %s\n", count, line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerDeath, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// A window run on a server of the test's own, with a window the test made.
class WindowFault : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_server.ok()) << _server.error();
    _dpy = XOpenDisplay(_server.display().c_str());
    ASSERT_NE(_dpy, nullptr);
    // A capture may race the program mapping or resizing its window.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (_dpy != nullptr) XCloseDisplay(_dpy);
  }

  Window makeWindow(int width, int height, unsigned windowClass = InputOutput) {
    XSetWindowAttributes attributes{};
    const Window window = XCreateWindow(_dpy, DefaultRootWindow(_dpy), 0, 0, width, height, 0,
                                        windowClass == InputOnly ? 0 : CopyFromParent, windowClass,
                                        CopyFromParent, 0, &attributes);
    XMapWindow(_dpy, window);
    XSync(_dpy, False);
    return window;
  }

  std::unique_ptr<Subprocess> start(std::vector<std::string> args, ChildSetup setup = {}) {
    args.insert(args.begin(), {BRISALTO_EXE, "--bundle", BRISALTO_BUNDLE});
    setup.env.push_back("DISPLAY=" + _server.display());
    return std::make_unique<Subprocess>(args, _scratch.file("log.txt"), setup);
  }

  Window ownWindow() { return BrisaltoWindow(_dpy); }

  // Whether the window shows more than one colour: something was drawn.
  bool drawn(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(_dpy, window, &attributes)) return false;
    if (attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(_dpy, window, 0, 0, std::min(attributes.width, 320),
                              std::min(attributes.height, 240), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool varied = false;
    for (int y = 0; y < image->height && !varied; y += 4) {
      for (int x = 0; x < image->width && !varied; x += 4) varied = XGetPixel(image, x, y) != first;
    }
    XDestroyImage(image);
    return varied;
  }

  XvfbServer _server{1024, 768};
  Display* _dpy = nullptr;
  ScratchDir _scratch;
};

// Windows a run cannot draw into at all end it at start, as a missing one does.
TEST_F(WindowFault, AnInputOnlyWindowIsRefusedWithOneLine) {
  const Window window = makeWindow(320, 240, InputOnly);
  auto child = start({"--window-id", std::to_string(window)});
  EXPECT_EQ(child->wait(20s), 1) << child->output();
  EXPECT_EQ(Lines(child->output()), 1) << child->output();
  EXPECT_NE(child->output().find("is input-only: nothing can be drawn into it"), std::string::npos)
      << child->output();
}

TEST_F(WindowFault, TooFewDescriptorsAreSaidAsSuch) {
  auto child = start({"--window"}, {.limits = {{RLIMIT_NOFILE, 8}}});
  EXPECT_EQ(child->wait(20s), 1) << child->output();
  EXPECT_EQ(Lines(child->output()), 1) << child->output();
  EXPECT_NE(child->output().find("too few file descriptors"), std::string::npos) << child->output();
}

// Own and foreign windows alike: past the driver's limits only what it can
// draw is drawn (once said), and the whole again when the window shrinks.
TEST_F(WindowFault, AWindowLargerThanTheDriverDrawsIsLeftAloneUntilItShrinks) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own window" : "existing window");
    const Window given = own ? 0 : makeWindow(320, 240);
    auto child = own ? start({"--window", "--size", "320x240"})
                     : start({"--window-id", std::to_string(given)});
    Window window = given;
    ASSERT_TRUE(WaitFor(
        [&] {
          if (own) window = ownWindow();
          return window != 0 && drawn(window);
        },
        kStartUpLimit))
        << child->output();
    for (const int round : {1, 2}) {
      XResizeWindow(_dpy, window, 32767, 32767);
      XSync(_dpy, False);
      // It has seen the size once it says so; it goes on at it.
      ASSERT_TRUE(WaitFor([&] { return Lines(child->output()) == round; }, kStartUpLimit))
          << round << child->output();
      ASSERT_EQ(child->wait(0s), -1) << "ended at the large size: " << child->output();
      XResizeWindow(_dpy, window, 300, 200);
      XSync(_dpy, False);
      XClearArea(_dpy, window, 0, 0, 0, 0, False);
      EXPECT_TRUE(WaitFor([&] { return drawn(window); }, 10s)) << round << child->output();
    }
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(10s), 128 + SIGTERM) << child->output();
    const std::string output = child->output();
    EXPECT_EQ(Lines(output), 2) << "once each time it grew: " << output;
    EXPECT_NE(output.find("the window (32767x32767) is larger than OpenGL draws here "
                          "(16384x16384): nothing is drawn until it shrinks to that"),
              std::string::npos)
        << output;
    if (given != 0) XDestroyWindow(_dpy, given);
  }
}

TEST_F(WindowFault, AWindowTooLargeFromTheStartIsDrawnOnceItShrinks) {
  const Window window = makeWindow(32767, 32767);
  auto child = start({"--window-id", std::to_string(window)});
  ASSERT_TRUE(WaitFor([&] { return Lines(child->output()) == 1; }, kStartUpLimit))
      << child->output();
  ASSERT_EQ(child->wait(0s), -1) << "ended at the large size: " << child->output();
  XResizeWindow(_dpy, window, 300, 200);
  XSync(_dpy, False);
  EXPECT_TRUE(WaitFor([&] { return drawn(window); }, kStartUpLimit)) << child->output();
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(10s), 128 + SIGTERM) << child->output();
  EXPECT_EQ(Lines(child->output()), 1) << child->output();
}

// What the owner of a window does to it while a display mode starts on it:
// XScreenSaver, leaving a window for a new one, frees its colormap at once
// and destroys it seconds later; a settings dialog destroys its preview.
struct Loss {
  const char* name;
  bool destroy;  // else the colormap is freed
  bool root;     // --root on $XSCREENSAVER_WINDOW, else --window-id
};

const Loss kLosses[] = {
    {"WindowDestroyedUnderWindowId", true, false},
    {"WindowDestroyedUnderRoot", true, true},
    {"ColormapFreedUnderWindowId", false, false},
    {"ColormapFreedUnderRoot", false, true},
};

void PrintTo(const Loss& loss, std::ostream* os) { *os << loss.name; }

class ForeignWindowLoss : public WindowFault, public testing::WithParamInterface<Loss> {
 protected:
  // A window as XScreenSaver makes its own: a colormap of its own.
  Window ownedWindow(Colormap& colormap) {
    Visual* visual = DefaultVisual(_dpy, DefaultScreen(_dpy));
    colormap = XCreateColormap(_dpy, DefaultRootWindow(_dpy), visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    const Window window =
        XCreateWindow(_dpy, DefaultRootWindow(_dpy), 0, 0, 320, 240, 0, CopyFromParent, InputOutput,
                      visual, CWColormap, &attributes);
    XMapWindow(_dpy, window);
    XSync(_dpy, False);
    return window;
  }

  std::unique_ptr<Subprocess> startOn(Window window, const char* frames) {
    const std::string id = std::to_string(window);
    std::vector<std::string> args = GetParam().root ? std::vector<std::string>{"--root"}
                                                    : std::vector<std::string>{"--window-id", id};
    args.insert(args.end(), {"--frames", frames});
    return start(args, {.env = {"XSCREENSAVER_WINDOW=" + id}});
  }
};

// The moments are spread over a whole run of three frames, start-up and
// all, measured first: before the program has looked at the window, while
// the driver loads, around the context and the drawing child, and in the
// first frames. The limit is generous; the property is that it ends.
TEST_P(ForeignWindowLoss, AtAnyMomentOfStartUpAStopStillEndsItWithAtMostOneLine) {
  const Loss& loss = GetParam();
  Colormap colormap = 0;
  const Window first = ownedWindow(colormap);
  const auto began = Clock::now();
  const auto whole = startOn(first, "3");
  ASSERT_EQ(whole->wait(60s), 0) << whole->output();
  const auto took = Clock::now() - began;
  XDestroyWindow(_dpy, first);
  XFreeColormap(_dpy, colormap);
  constexpr int kPoints = 12;
  std::map<int, int> endings;
  for (int point = 0; point <= kPoints; ++point) {
    const Window window = ownedWindow(colormap);
    const auto start = Clock::now();
    const auto child = startOn(window, "100000");
    const auto delay = took * point / kPoints;
    std::this_thread::sleep_until(start + delay);
    if (loss.destroy) {
      XDestroyWindow(_dpy, window);
    } else {
      XFreeColormap(_dpy, colormap);
    }
    XSync(_dpy, False);
    child->signal(SIGTERM);
    const int code = child->wait(10s);
    const std::string output = child->output();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    SCOPED_TRACE("at " + std::to_string(ms) + " ms (128 + n is signal n): " + output);
    ASSERT_NE(code, -1) << "still running 10 s after the stop";
    EXPECT_LE(Lines(output), 1);
    if (loss.destroy) {
      // By the stop, or as a window gone ends it; gone before it was looked
      // at, it was never there: the one line a missing window gives.
      const bool missing = code == 1 && output.starts_with("brisalto: no window 0x");
      EXPECT_TRUE(code == 128 + SIGTERM || code == 0 || missing);
      if (!missing) {
        EXPECT_EQ(output, "");
      }
    } else {
      EXPECT_EQ(code, 128 + SIGTERM);
      EXPECT_EQ(output, "");
      XDestroyWindow(_dpy, window);
    }
    ++endings[code];
  }
  for (const auto& [code, count] : endings) std::printf("%3d x exit %d\n", count, code);
}

INSTANTIATE_TEST_SUITE_P(Losses, ForeignWindowLoss, testing::ValuesIn(kLosses),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with standard output and error closed, the stop pipe and the
// --fps lines keep apart: 1 and 2 are /dev/null, and a stop still stops.
TEST_F(WindowFault, ClosedStandardStreamsAreNullAndTheStopPipeItsOwn) {
  auto child = start({"--window", "--fps"}, {.standardStreamsClosed = true});
  ASSERT_TRUE(WaitFor([&] { return OpenFiles(child->pid()).size() >= 5; }, 10s));
  std::this_thread::sleep_for(1500ms);  // past the first --fps line
  const std::vector<fs::path> files = OpenFiles(child->pid());
  ASSERT_GE(files.size(), 3u);
  const std::string fd = "/proc/" + std::to_string(child->pid()) + "/fd/";
  for (const int stream : {0, 1, 2}) {
    EXPECT_EQ(fs::read_symlink(fd + std::to_string(stream)), "/dev/null") << stream;
  }
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(10s), 128 + SIGTERM);
}

}  // namespace
