// The real brisalto program in its display modes on a private Xvfb with real
// Mesa: its own window, an existing window, XScreenSaver's window, resizing,
// the ways it ends, and its errors. The frames are checked with a test
// bundle whose picture has four coloured quadrants, so that a flag drawn
// upside down, mirrored or into a stale viewport shows.
#include <gtest/gtest.h>

// After gtest, whose templates Xlib's None and Bool macros would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/overlay/FpsOverlay.h"
#include "engine/png/PngWriter.h"
#include "platform/display/RgbaImage.h"
#include "tests/platform/display/XvfbServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StartUp.h"
#include "tests/support/Subprocess.h"
#include "tests/support/UprightFlag.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gServer = new XvfbServer();
    gScratch = new ScratchDir();
    fs::copy(BRISALTO_BUNDLE, gScratch->path() / "Brisalto.saver", fs::copy_options::recursive);
    gPictureWritten =
        WriteQuadrantPicture(gScratch->path() / "Brisalto.saver/Contents/Resources/Brisalto.tiff");
  }
  static void TearDownTestSuite() {
    delete gServer;
    delete gScratch;
  }

  void SetUp() override {
    ASSERT_TRUE(gServer->ok()) << gServer->error();
    ASSERT_TRUE(gPictureWritten);
    _dpy = XOpenDisplay(gServer->display().c_str());
    ASSERT_NE(_dpy, nullptr);
    TolerateFailedGrabs();
  }
  void TearDown() override {
    if (_dpy != nullptr) XCloseDisplay(_dpy);
  }

  std::unique_ptr<Subprocess> start(std::vector<std::string> args,
                                    std::vector<std::string> env = {},
                                    const XvfbServer* server = nullptr,
                                    const std::string& bundle = {}) {
    const std::string chosen =
        bundle.empty() ? (gScratch->path() / "Brisalto.saver").string() : bundle;
    args.insert(args.begin(), {BRISALTO_EXE, "--bundle", chosen});
    env.push_back("DISPLAY=" + (server != nullptr ? server : gServer)->display());
    const std::string log = (gScratch->path() / (std::to_string(++_runs) + ".log")).string();
    auto child = std::make_unique<Subprocess>(args, log, env);
    EXPECT_TRUE(child->started());
    return child;
  }

  std::set<Window> topLevelWindows(Display* dpy = nullptr) {
    if (dpy == nullptr) dpy = _dpy;
    if (dpy == nullptr) return {};
    return TopLevelWindows(dpy);
  }

  // The program's own window, or 0 once a start has had its time.
  Window findOwnWindow(Display* dpy = nullptr) {
    return AwaitBrisaltoWindow(dpy != nullptr ? dpy : _dpy, kStartUpLimit);
  }

  // A window of the test's own, in a visual that is not the default one and
  // on a magenta background, so nothing about it is what the engine would pick.
  Window createWindow(int width, int height) {
    XVisualInfo wanted{};
    wanted.screen = 0;
    wanted.depth = 24;
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo* visuals =
        XGetVisualInfo(_dpy, VisualScreenMask | VisualDepthMask | VisualClassMask, &wanted, &count);
    const XVisualInfo info = visuals[count > 1 ? 1 : 0];
    XFree(visuals);
    const Window root = DefaultRootWindow(_dpy);
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(_dpy, root, info.visual, AllocNone);
    attributes.background_pixel = info.red_mask | info.blue_mask;
    attributes.border_pixel = 0;
    const Window window =
        XCreateWindow(_dpy, root, 10, 10, width, height, 0, info.depth, InputOutput, info.visual,
                      CWColormap | CWBackPixel | CWBorderPixel, &attributes);
    XMapWindow(_dpy, window);
    XSync(_dpy, False);
    return window;
  }

  RgbaImage capture(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(_dpy, window, &attributes)) return {};
    if (attributes.map_state != IsViewable) return {};
    return GrabWindow(_dpy, window, attributes.width, attributes.height);
  }

  // Until the window shows the upright flag at its full size, or a start has had its time.
  ::testing::AssertionResult showsFlag(Window window, int width, int height,
                                       RgbaImage* last = nullptr) {
    std::string why;
    RgbaImage image;
    for (const auto end = Clock::now() + kStartUpLimit; Clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      why.clear();
      image = capture(window);
      if (image.width == width && image.height == height && ShowsUprightFlag(image, why)) {
        if (last != nullptr) *last = std::move(image);
        return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure()
           << "window " << image.width << "x" << image.height << ": " << why;
  }

  static void saveScreenshot(const RgbaImage& image, const std::string& name) {
    fs::create_directories(BRISALTO_SCREENSHOT_DIR);
    const Result<void> written =
        WritePng(image, std::string(BRISALTO_SCREENSHOT_DIR) + "/" + name, 6);
    EXPECT_TRUE(written) << written.error().message();
  }

  // Sends signal and waits; the exit code, and the time it took in ms.
  static int stop(Subprocess& child, int signal, double& ms) {
    const auto sent = Clock::now();
    child.signal(signal);
    const int code = child.wait(10s);
    ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    return code;
  }

  static XvfbServer* gServer;
  static ScratchDir* gScratch;
  static bool gPictureWritten;
  Display* _dpy = nullptr;
  int _runs = 0;
};

XvfbServer* WindowTest::gServer = nullptr;
ScratchDir* WindowTest::gScratch = nullptr;
bool WindowTest::gPictureWritten = false;

TEST_F(WindowTest, OwnWindowShowsTheUprightFlag) {
  auto child = start({});
  const Window window = findOwnWindow();
  ASSERT_NE(window, 0u) << child->output();
  RgbaImage frame;
  EXPECT_TRUE(showsFlag(window, 1280, 720, &frame));
  saveScreenshot(frame, "own-window-test-picture.png");
  double ms = 0;
  EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
}

TEST_F(WindowTest, WindowIdDrawsIntoThatWindowAndMakesNoneOfItsOwn) {
  const Window window = createWindow(480, 360);
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", window);
  const auto before = topLevelWindows();
  auto child = start({"-window-id", id});
  RgbaImage frame;
  EXPECT_TRUE(showsFlag(window, 480, 360, &frame)) << child->output();
  saveScreenshot(frame, "window-id-test-picture.png");
  EXPECT_EQ(topLevelWindows(), before);
  double ms = 0;
  EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
  XDestroyWindow(_dpy, window);
}

// The module's own picture, for people to look at: the window must show a
// good part of the cloth lit in many shades, not one flat colour.
TEST_F(WindowTest, ScreenshotsOfTheModulesOwnFlag) {
  const Window given = createWindow(480, 360);
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own window" : "window id");
    auto child = own ? start({}, {}, nullptr, BRISALTO_BUNDLE)
                     : start({"--window-id", std::to_string(given)}, {}, nullptr, BRISALTO_BUNDLE);
    const Window window = own ? findOwnWindow() : given;
    ASSERT_NE(window, 0u) << child->output();
    const auto shades = [&](const RgbaImage& frame) {
      std::set<std::uint32_t> seen;
      for (std::size_t i = 0; i < frame.pixels.size(); i += 4 * 7) {
        seen.insert(frame.pixels[i] << 16 | frame.pixels[i + 1] << 8 | frame.pixels[i + 2]);
      }
      return seen.size();
    };
    // Drawing, then well into the waving.
    for (const auto end = Clock::now() + kStartUpLimit;
         Clock::now() < end && shades(capture(window)) <= 200; std::this_thread::sleep_for(50ms)) {
    }
    std::this_thread::sleep_for(1500ms);
    const RgbaImage frame = capture(window);
    EXPECT_GT(shades(frame), 200u);
    saveScreenshot(frame, own ? "own-window.png" : "window-id.png");
    double ms = 0;
    EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
  }
  XDestroyWindow(_dpy, given);
}

TEST_F(WindowTest, RootDrawsIntoXScreenSaversWindowAndMakesNoneOfItsOwn) {
  const Window window = createWindow(640, 400);
  const auto before = topLevelWindows();
  auto child = start({"-root"}, {"XSCREENSAVER_WINDOW=" + std::to_string(window)});
  EXPECT_TRUE(showsFlag(window, 640, 400)) << child->output();
  EXPECT_EQ(topLevelWindows(), before);
  double ms = 0;
  EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
  XDestroyWindow(_dpy, window);
}

// A viewport left at the old size would draw the flag into the lower left
// part of the window only, which the centroid check catches.
TEST_F(WindowTest, ResizingTheWindowResizesTheFrame) {
  struct Case {
    const char* what;
    bool own;
  };
  for (const Case c : {Case{"own window", true}, Case{"existing window", false}}) {
    SCOPED_TRACE(c.what);
    const Window given = c.own ? 0 : createWindow(320, 240);
    auto child =
        c.own ? start({"--size", "320x240"}) : start({"--window-id", std::to_string(given)});
    const Window window = c.own ? findOwnWindow() : given;
    ASSERT_NE(window, 0u) << child->output();
    EXPECT_TRUE(showsFlag(window, 320, 240)) << child->output();
    XResizeWindow(_dpy, window, 800, 600);
    XSync(_dpy, False);
    EXPECT_TRUE(showsFlag(window, 800, 600)) << child->output();
    double ms = 0;
    EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
    if (given != 0) XDestroyWindow(_dpy, given);
  }
}

TEST_F(WindowTest, StopSignalsEndTheEngineByThatSignalPromptly) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    auto child = start({});
    const Window window = findOwnWindow();
    ASSERT_NE(window, 0u) << child->output();
    ASSERT_TRUE(showsFlag(window, 1280, 720));
    double ms = 0;
    EXPECT_EQ(stop(*child, signal, ms), 128 + signal) << child->output();
    EXPECT_LT(ms, 1000.0 * kStopEndsWithin.count());
    std::printf("%s ended the engine in %.1f ms\n", strsignal(signal), ms);
    RecordProperty(signal == SIGTERM ? "sigterm_ms" : "sigint_ms", std::to_string(ms));
  }
}

TEST_F(WindowTest, DestroyingTheGivenWindowEndsTheEngineWithZero) {
  const Window window = createWindow(320, 240);
  auto child = start({"--window-id", std::to_string(window)});
  ASSERT_TRUE(showsFlag(window, 320, 240)) << child->output();
  XDestroyWindow(_dpy, window);
  XSync(_dpy, False);
  EXPECT_EQ(child->wait(10s), 0);
  EXPECT_EQ(child->output(), "");
}

// The pacing summary counts the frames presented: exactly the three asked for.
TEST_F(WindowTest, FramesOptionEndsTheWindowWithZeroAfterThatManyFrames) {
  auto child = start({"--frames", "3", "--fps"});
  EXPECT_EQ(child->wait(20s), 0) << child->output();
  EXPECT_TRUE(child->output().starts_with("brisalto: 3 frames in ")) << child->output();
}

// -geometry sizes and places the own window in each of X's forms, an offset
// with a minus counting from the right or bottom edge, and tells the window
// manager the size and place are the user's. There is no window manager
// here, so the window stays where it asked to be.
TEST_F(WindowTest, GeometryPlacesAndSizesTheOwnWindow) {
  const int screenWidth = DisplayWidth(_dpy, DefaultScreen(_dpy));
  const int screenHeight = DisplayHeight(_dpy, DefaultScreen(_dpy));
  struct Case {
    std::vector<std::string> args;
    int width, height, x, y;
    long flags;  // of WM_NORMAL_HINTS
    int gravity;
  };
  const Case cases[] = {
      {{"-geometry", "320x240+100+50"}, 320, 240, 100, 50, USSize | USPosition, NorthWestGravity},
      {{"--geometry=200x150-10-20"},
       200,
       150,
       screenWidth - 200 - 10,
       screenHeight - 150 - 20,
       USSize | USPosition,
       SouthEastGravity},
      {{"--size", "300x200", "-geometry", "+0-0"},
       300,
       200,
       0,
       screenHeight - 200,
       USSize | USPosition,
       SouthWestGravity},
      {{"-geometry", "-5+7"},
       1280,
       720,
       screenWidth - 1280 - 5,
       7,
       PSize | USPosition,
       NorthEastGravity},
      {{"-geometry", "240x180", "--size", "160x120"}, 160, 120, 0, 0, USSize, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    auto child = start(c.args);
    const Window window = findOwnWindow();
    ASSERT_NE(window, 0u) << child->output();
    EXPECT_TRUE(showsFlag(window, c.width, c.height)) << child->output();
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(_dpy, window, &root, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ(static_cast<int>(width), c.width);
    EXPECT_EQ(static_cast<int>(height), c.height);
    Window child_ = 0;
    ASSERT_TRUE(XTranslateCoordinates(_dpy, window, root, 0, 0, &x, &y, &child_));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(_dpy, window, &hints, &supplied));
    EXPECT_EQ(hints.flags & (USSize | USPosition | PSize), c.flags);
    if (c.flags & USPosition) {
      EXPECT_TRUE(hints.flags & PWinGravity);
      EXPECT_EQ(hints.win_gravity, c.gravity);
    }
    double ms = 0;
    EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
  }
}

// Whether a window manager holds the root's redirect on this display, read
// from the union of every client's event masks on the root. Asking for the
// redirect to see it refused would take it for a moment from a window
// manager just starting, which then finds "another window manager" and ends.
bool WindowManagerRunning(Display* dpy) {
  XWindowAttributes root{};
  return XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root) != 0 &&
         (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// The program's window below any frame a window manager put around it.
Window FindNamed(Display* dpy, Window under, const std::string& wanted) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name != nullptr && wanted == name) {
      found = children[i];
    }
    if (name != nullptr) XFree(name);
    if (found == 0) found = FindNamed(dpy, children[i], wanted);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Under a real window manager (twm, told to place every other window
// itself): the place -geometry gives is kept as the user's, and a place
// from the right and bottom edges puts the frame there, not the window.
TEST_F(WindowTest, AWindowManagerKeepsTheGeometrysPlace) {
  XvfbServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  Display* dpy = XOpenDisplay(server.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const fs::path twmrc = gScratch->path() / "twmrc";
  {
    std::ofstream rc(twmrc);
    // Xvfb has only its built-in font.
    rc << "RandomPlacement\nUsePPosition \"off\"\nNoGrabServer\n";
    for (const char* font :
         {"TitleFont", "ResizeFont", "MenuFont", "IconFont", "IconManagerFont"}) {
      rc << font << " \"fixed\"\n";
    }
  }
  Subprocess twm({"/usr/bin/twm", "-f", twmrc.string()}, (gScratch->path() / "twm.log").string(),
                 {"DISPLAY=" + server.display()});
  ASSERT_TRUE(twm.started());
  bool managed = false;
  for (const auto end = Clock::now() + 20s; !managed && Clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    managed = WindowManagerRunning(dpy);
  }
  ASSERT_TRUE(managed) << twm.output();
  const int screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
  const int screenHeight = DisplayHeight(dpy, DefaultScreen(dpy));
  struct Case {
    const char* geometry;
    bool fromCorner;  // -0-0: the window's far corner, within the frame, at the screen's
  };
  for (const Case& c : {Case{"320x240+100+50", false}, Case{"320x240-0-0", true}}) {
    SCOPED_TRACE(c.geometry);
    auto child = start({"-geometry", c.geometry}, {}, &server);
    std::string where;
    bool placed = false;
    for (const auto end = Clock::now() + kStartUpLimit; !placed && Clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      const Window window = FindNamed(dpy, DefaultRootWindow(dpy), "Brisalto");
      XWindowAttributes attributes{};
      if (window == 0 || !XGetWindowAttributes(dpy, window, &attributes) ||
          attributes.map_state != IsViewable) {
        continue;
      }
      int x = 0, y = 0;
      Window ignored = 0;
      XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &ignored);
      const int right = screenWidth - (x + attributes.width);
      const int bottom = screenHeight - (y + attributes.height);
      where = std::to_string(attributes.width) + "x" + std::to_string(attributes.height) + " at " +
              std::to_string(x) + "," + std::to_string(y) + ", " + std::to_string(right) +
              " from the right, " + std::to_string(bottom) + " from the bottom";
      // The frame's border and title bar: a few pixels, not the screen's width.
      const auto near = [](int gap, int most) { return gap >= 0 && gap <= most; };
      placed = attributes.width == 320 && attributes.height == 240 &&
               (c.fromCorner ? near(right, 10) && near(bottom, 10)
                             : near(x - 100, 10) && near(y - 50, 40));
    }
    EXPECT_TRUE(placed) << where << "\n" << child->output();
    double ms = 0;
    EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
  }
  XCloseDisplay(dpy);
  twm.signal(SIGTERM);
  twm.wait(10s);
}

// Not waiting between frames is a headless run's; a window refuses it with
// the usage line, before any window opens.
TEST_F(WindowTest, FastIsAUsageErrorOnADisplay) {
  const auto before = topLevelWindows();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--fast"}, {"--root", "-fast"}, {"--fullscreen", "--fast"}}) {
    SCOPED_TRACE(args.back());
    auto child = start(args);
    EXPECT_EQ(child->wait(20s), 2) << child->output();
    EXPECT_EQ(child->output(),
              "brisalto: --fast is for headless runs only (in a window, --delay 0 draws as fast "
              "as the display takes the frames) (see 'brisalto --help')\n");
  }
  EXPECT_EQ(topLevelWindows(), before);
}

TEST_F(WindowTest, LosingTheDisplayEndsWithOneLineAndExitOneNotACrash) {
  XvfbServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  auto child = start({}, {}, &server);
  Display* watcher = XOpenDisplay(server.display().c_str());
  ASSERT_NE(watcher, nullptr);
  const Window window = findOwnWindow(watcher);
  ASSERT_NE(window, 0u) << child->output();
  std::swap(watcher, _dpy);  // capture through the doomed server's connection
  EXPECT_TRUE(showsFlag(window, 1280, 720)) << child->output();
  std::swap(watcher, _dpy);
  XCloseDisplay(watcher);
  server.kill();
  const int code = child->wait(10s);
  EXPECT_EQ(code, 1) << "128 + n means killed by signal n; " << child->output();
  EXPECT_EQ(child->output(),
            "brisalto: lost the connection to display '" + server.display() + "'\n");
}

// Xvfb refuses indirect GLX contexts, which Mesa makes when told to: the
// server's refusal reaches the engine's one line, the program named once.
TEST_F(WindowTest, ARefusedContextIsOneLineNamingTheXErrorAndTheProgramOnce) {
  auto child = start({}, {"LIBGL_ALWAYS_INDIRECT=1"});
  EXPECT_EQ(child->wait(20s), 1);
  const std::string output = child->output();
  EXPECT_TRUE(
      output.starts_with("brisalto: 'BrisaltoView' could not be created (its initialiser "
                         "failed: cannot create an OpenGL context on display '" +
                         gServer->display() + "': X error "))
      << output;
  EXPECT_TRUE(output.ends_with(")\n")) << output;
  EXPECT_EQ(output.find("brisalto: ", 1), std::string::npos) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

TEST_F(WindowTest, MissingWindowIdExitsOneNamingIt) {
  const Window gone = XCreateSimpleWindow(_dpy, DefaultRootWindow(_dpy), 0, 0, 8, 8, 0, 0, 0);
  XDestroyWindow(_dpy, gone);
  XSync(_dpy, False);
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", gone);
  auto child = start({"--window-id", id});
  EXPECT_EQ(child->wait(20s), 1);
  EXPECT_EQ(child->output(), "brisalto: no window " + std::string(id) + " on display '" +
                                 gServer->display() + "'\n");
}

// XScreenSaver's settings start every preview as "-root --window-id ID",
// with XSCREENSAVER_WINDOW set as well: the given window is the one drawn on.
TEST_F(WindowTest, WindowIdWinsOverRootAsTheSettingsPreviewGivesBoth) {
  const Window preview = createWindow(320, 200);
  const Window other = createWindow(320, 200);
  XMoveWindow(_dpy, other, 400, 10);  // not over the preview
  auto child = start({"-root", "--window-id", std::to_string(preview)},
                     {"XSCREENSAVER_WINDOW=" + std::to_string(other)});
  EXPECT_TRUE(showsFlag(preview, 320, 200)) << child->output();
  std::string why;
  EXPECT_FALSE(ShowsUprightFlag(capture(other), why)) << why;
  double ms = 0;
  EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
  XDestroyWindow(_dpy, preview);
  XDestroyWindow(_dpy, other);
}

// The box's pixels of a capture, top row first like the capture.
std::vector<std::uint8_t> BoxPixels(const RgbaImage& image, const OverlayBox& box) {
  std::vector<std::uint8_t> pixels;
  for (int row = image.height - box.y - box.height; row < image.height - box.y; ++row) {
    const auto* start = &image.pixels[(static_cast<std::size_t>(row) * image.width + box.x) * 4];
    pixels.insert(pixels.end(), start, start + static_cast<std::size_t>(box.width) * 4);
  }
  return pixels;
}

// White letters on black: enough of each.
bool ShowsText(const std::vector<std::uint8_t>& box) {
  std::size_t white = 0, black = 0;
  for (std::size_t i = 0; i < box.size(); i += 4) {
    const int sum = box[i] + box[i + 1] + box[i + 2];
    white += sum == 3 * 255 ? 1 : 0;
    black += sum == 0 ? 1 : 0;
  }
  return white >= 40 && black * 4 >= box.size() / 4 * 2;
}

// --fps in each kind of window: the text in the bottom-left corner, and a
// new reading there (dashes until the first second is measured, then the
// numbers).
TEST_F(WindowTest, FrameRateShowsInTheCornerOfEveryKindOfWindow) {
  enum Kind { kOwn, kRoot, kGiven };
  for (const Kind kind : {kOwn, kRoot, kGiven}) {
    SCOPED_TRACE(kind == kOwn ? "own window" : kind == kRoot ? "root" : "window id");
    const Window given = kind == kOwn ? 0 : createWindow(480, 360);
    auto child = kind == kOwn ? start({"--size", "480x360", "--fps"})
                 : kind == kRoot
                     ? start({"-root", "-fps"}, {"XSCREENSAVER_WINDOW=" + std::to_string(given)})
                     : start({"--window-id", std::to_string(given), "--fps"});
    const Window window = kind == kOwn ? findOwnWindow() : given;
    ASSERT_NE(window, 0u) << child->output();
    RgbaImage frame;
    ASSERT_TRUE(showsFlag(window, 480, 360, &frame)) << child->output();
    // The test's windows are single-buffered: a capture may fall between
    // the module's frame and the text drawn over it, so only captures
    // showing text count.
    const OverlayBox box = FpsOverlayBox(480, 360);
    std::set<std::vector<std::uint8_t>> readings;
    for (const auto end = Clock::now() + 4s; Clock::now() < end && readings.size() < 2;
         std::this_thread::sleep_for(50ms)) {
      const RgbaImage later = capture(window);
      if (later.width != 480 || later.height != 360) continue;
      if (std::vector<std::uint8_t> text = BoxPixels(later, box); ShowsText(text)) {
        readings.insert(std::move(text));
        frame = later;
      }
    }
    EXPECT_GE(readings.size(), 2u) << "the reading never changed";
    saveScreenshot(frame, kind == kOwn    ? "fps-own.png"
                          : kind == kRoot ? "fps-root.png"
                                          : "fps-id.png");
    double ms = 0;
    EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
    if (given != 0) XDestroyWindow(_dpy, given);
  }
}

// --visual picks the visual of the window the engine makes, by name, class
// or id; one OpenGL cannot draw with is a runtime error naming it.
TEST_F(WindowTest, VisualChoosesTheVisualOfTheOwnWindow) {
  int count = 0;
  XVisualInfo wanted{};
  XVisualInfo* all = XGetVisualInfo(_dpy, VisualNoMask, &wanted, &count);
  int deepest = 0;
  for (int i = 0; i < count; ++i) deepest = std::max(deepest, all[i].depth);
  XFree(all);
  // The test's own windows use a visual of GLX's that is not the default one.
  const Window probe = createWindow(8, 8);
  XWindowAttributes attributes{};
  XGetWindowAttributes(_dpy, probe, &attributes);
  const VisualID other = XVisualIDFromVisual(attributes.visual);
  XDestroyWindow(_dpy, probe);
  const VisualID screenDefault = XVisualIDFromVisual(DefaultVisual(_dpy, 0));
  ASSERT_NE(other, screenDefault);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", other);
  struct Case {
    std::string visual;
    VisualID id;  // 0: any
    int depth;    // 0: any
    int visualClass;
  };
  for (const Case& c : {Case{"default", screenDefault, 0, TrueColor},
                        Case{hex, other, 0, TrueColor}, Case{"DirectColor", 0, 0, DirectColor},
                        Case{"best", 0, deepest, TrueColor}, Case{"truecolor", 0, 0, TrueColor}}) {
    SCOPED_TRACE(c.visual);
    auto child = start({"--size", "160x120", "--visual", c.visual});
    const Window window = findOwnWindow();
    ASSERT_NE(window, 0u) << child->output();
    EXPECT_TRUE(showsFlag(window, 160, 120)) << child->output();
    XGetWindowAttributes(_dpy, window, &attributes);
    if (c.id != 0) {
      EXPECT_EQ(XVisualIDFromVisual(attributes.visual), c.id);
    }
    if (c.depth != 0) {
      EXPECT_EQ(attributes.depth, c.depth);
    }
    EXPECT_EQ(attributes.visual->c_class, c.visualClass);
    double ms = 0;
    EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
  }
  auto refused = start({"--visual", "PseudoColor"});
  EXPECT_EQ(refused->wait(20s), 1);
  EXPECT_EQ(refused->output(),
            "brisalto: no OpenGL config with the visual 'PseudoColor' on display '" +
                gServer->display() + "'\n");
}

// --display wins over DISPLAY, which here names no server at all.
TEST_F(WindowTest, DisplayOptionPicksTheDisplay) {
  auto child = start({"--display", gServer->display()}, {"DISPLAY=:999"});
  const Window window = findOwnWindow();
  ASSERT_NE(window, 0u) << child->output();
  EXPECT_TRUE(showsFlag(window, 1280, 720)) << child->output();
  double ms = 0;
  EXPECT_EQ(stop(*child, SIGTERM, ms), 128 + SIGTERM) << child->output();
}

}  // namespace
