// The X11 backend against a real Xvfb and Mesa: its windows, the window it
// is given, the events it reports, and a lost connection.
#include "platform/display/x11/X11Backend.h"

// gtest before Xlib, whose None and Bool macros it would trip over.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "platform/display/RgbaImage.h"
#include "tests/platform/display/XvfbServer.h"

namespace {

using namespace std::chrono_literals;

// Shared by the whole X11BackendTest suite, so a test must not kill it and should leave no window
// or property that would change the next one's result.
XvfbServer* gServer = nullptr;

// What the pumps told the window loop, added up; sizes as the last one.
struct Told {
  // Set by targetResized only. The size is also filled when a target appears, so this flag is what
  // tells a real change from the first report.
  bool sizeChanged = false;
  NSSize size;
  bool exposed = false;
  bool quit = false;
};

// A target that has gone and a request to quit both end up in told.quit, so the tests for a
// destroyed window and for the close button read the same field.
struct Seen final : WindowEvents {
  void targetAppeared(TargetId, NSSize pixels) override { told.size = pixels; }
  void targetGone(TargetId) override { told.quit = true; }
  void targetResized(TargetId, NSSize pixels) override {
    told.sizeChanged = true;
    told.size = pixels;
  }
  void targetExposed(TargetId) override { told.exposed = true; }
  void targetHidden(TargetId) override {}
  void targetShown(TargetId) override {}
  void quitRequested() override { told.quit = true; }

  Told told;
};

X11Target ExistingWindow(unsigned long window) {
  X11Target target;
  target.placement = Placement::kExistingWindow;
  target.windowId = window;
  return target;
}

class X11BackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gServer = new XvfbServer(); }
  static void TearDownTestSuite() {
    delete gServer;
    gServer = nullptr;
  }

  void SetUp() override {
    // When an assertion fails here, gtest skips the test's body but still runs TearDown, which is
    // why that checks _dpy for null.
    ASSERT_TRUE(gServer->ok()) << gServer->error();
    // This is a connection apart from the backend's. What the test does on it is buffered by Xlib,
    // so it needs an XSync before the backend can be expected to see it.
    _dpy = XOpenDisplay(gServer->display().c_str());
    ASSERT_NE(_dpy, nullptr);
  }
  void TearDown() override {
    if (_dpy != nullptr) XCloseDisplay(_dpy);
  }

  // On failure the error is recorded and null returned, as an ASSERT cannot be used in a function
  // that returns a value. Tests that expect a refusal call X11Backend::open themselves.
  std::unique_ptr<X11Backend> open(const X11Target& target) {
    auto display = X11Backend::open(target, gServer->display().c_str());
    EXPECT_TRUE(display) << display.error().message();
    return display ? std::move(*display) : nullptr;
  }

  // A window of the test's own, with the given visual, mapped and waited for.
  Window createDefaultWindow(int width, int height) {
    return createWindow(visualById(XVisualIDFromVisual(DefaultVisual(_dpy, 0))), width, height);
  }

  Window createWindow(const XVisualInfo& visual, int width, int height) {
    const Window root = DefaultRootWindow(_dpy);
    XSetWindowAttributes attributes{};
    // A window whose visual or depth differs from its parent's needs a colormap and a border pixel
    // of its own. The defaults are taken from the parent, and the server would answer BadMatch.
    attributes.colormap = XCreateColormap(_dpy, root, visual.visual, AllocNone);
    attributes.border_pixel = 0;
    // Selected at creation, before the mapping, so that MapNotify cannot be missed.
    attributes.event_mask = StructureNotifyMask;
    const Window window =
        XCreateWindow(_dpy, root, 0, 0, width, height, 0, visual.depth, InputOutput, visual.visual,
                      CWColormap | CWBorderPixel | CWEventMask, &attributes);
    XMapWindow(_dpy, window);
    XEvent event;
    // Other structure events may come first and are dropped. Waiting matters because XGetImage
    // fails on a window that is not yet viewable.
    XWindowEvent(_dpy, window, StructureNotifyMask, &event);
    while (event.type != MapNotify) XWindowEvent(_dpy, window, StructureNotifyMask, &event);
    return window;
  }

  XVisualInfo visualById(VisualID id) {
    XVisualInfo wanted{};
    wanted.visualid = id;
    int count = 0;
    XVisualInfo* found = XGetVisualInfo(_dpy, VisualIDMask, &wanted, &count);
    // Copied before the list is freed; the Visual it points to belongs to the display and stays
    // valid. The id must exist on this display, as the first entry is read without a check.
    XVisualInfo info = *found;
    XFree(found);
    return info;
  }

  // A visual that is not the default one, whose only GLX config has the
  // given depth and buffering: a window whose visual the backend must follow.
  VisualID otherVisual(int depth, bool doubleBuffered) {
    const VisualID fallback = XVisualIDFromVisual(DefaultVisual(_dpy, 0));
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(_dpy, 0, &count);
    VisualID chosen = 0;
    for (int i = 0; i < count && chosen == 0; ++i) {
      int id = 0, db = 0;
      glXGetFBConfigAttrib(_dpy, configs[i], GLX_VISUAL_ID, &id);
      glXGetFBConfigAttrib(_dpy, configs[i], GLX_DOUBLEBUFFER, &db);
      // Id 0 is a config with no X visual, which no window can be made with. The result stays 0
      // when nothing fits, and the caller checks for that.
      if (id == 0 || static_cast<VisualID>(id) == fallback || (db != 0) != doubleBuffered) continue;
      if (visualById(id).depth == depth && visualById(id).c_class == TrueColor) chosen = id;
    }
    XFree(configs);
    return chosen;
  }

  std::set<Window> topLevelWindows() { return TopLevelWindows(_dpy); }

  unsigned long pixel(Window window, int x, int y) {
    XImage* image = XGetImage(_dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
    // The mask drops the top byte, which in a 32-bit visual can hold alpha. A failed read gives
    // all bits set, which no masked colour can equal.
    const unsigned long value = image != nullptr ? XGetPixel(image, 0, 0) & 0xffffff : ~0ul;
    if (image != nullptr) XDestroyImage(image);
    return value;
  }

  // Until the window shows rgb at x, y, or two seconds pass.
  bool shows(Window window, int x, int y, unsigned long rgb) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (pixel(window, x, y) != rgb) {
      // Looked at only after a pixel has been read and did not match, so even a slow machine gets
      // at least one reading.
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Pumps the display until until() holds for what it reported, or 2 s pass.
  static Told pumpUntil(X11Backend& display, const std::function<bool(const Told&)>& until) {
    // Reports add up over the pumps in one Told, starting afresh with each call. It is returned on
    // a timeout too, so the caller must check the result.
    Seen all;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end && !until(all.told)) {
      // Short waits of 50 ms let the deadline be looked at again even when no event comes.
      const timespec slice{0, 50'000'000};
      display.waitForEvents(&slice, -1);
      const Result<void> pumped = display.pumpEvents(all);
      EXPECT_TRUE(pumped) << pumped.error().message();
    }
    return all.told;
  }

  Display* _dpy = nullptr;
};

// Clears the surface's window to one colour and presents it.
void Fill(GLSurface& surface, float r, float g, float b) {
  // A failed ASSERT leaves only this function; the calling test goes on and fails at its own
  // checks.
  ASSERT_TRUE(surface.makeCurrent());
  glViewport(0, 0, surface.pixelWidth(), surface.pixelHeight());
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // With a single-buffered visual there is no back buffer to swap, so the flush is what gets the
  // drawing out. The finish after present waits until the GL commands are done, before the test
  // reads pixels.
  glFlush();
  surface.present();
  glFinish();
}

bool HasAtom(Display* dpy, Window window, const char* property, const char* atom) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads up to 32 items. A missing property gives format 0 and no items, so the answer is false.
  XGetWindowProperty(dpy, window, XInternAtom(dpy, property, False), 0, 32, False, AnyPropertyType,
                     &type, &format, &count, &after, &data);
  bool found = false;
  for (unsigned long i = 0; i < count && format == 32; ++i) {
    // Xlib hands format 32 data over as an array of longs, even where a long has 64 bits, so
    // reading it as Atom is right.
    found |= reinterpret_cast<Atom*>(data)[i] == XInternAtom(dpy, atom, False);
  }
  if (data != nullptr) XFree(data);
  return found;
}

TEST_F(X11BackendTest, OwnWindowIsTitledClosableAndSizedByDefault) {
  auto display = open({});
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(display->ownsWindow());
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(_dpy, display->window(), &name));
  EXPECT_STREQ(name, "Brisalto");
  XFree(name);
  // Only a window that lists this protocol is sent a close message; for others a window manager
  // usually cuts the client's connection.
  EXPECT_TRUE(HasAtom(_dpy, display->window(), "WM_PROTOCOLS", "WM_DELETE_WINDOW"));
  EXPECT_EQ(display->windowSize().width, 1280);
  EXPECT_EQ(display->windowSize().height, 720);
  EXPECT_TRUE(pumpUntil(*display, [](const Told& e) { return e.exposed; }).exposed);
}

TEST_F(X11BackendTest, FullscreenWindowCoversTheScreenAndAsksTheWindowManager) {
  X11Target target;
  target.fullscreen = true;
  auto display = open(target);
  ASSERT_NE(display, nullptr);
  XWindowAttributes attributes;
  XGetWindowAttributes(_dpy, display->window(), &attributes);
  // The size and the state are separate checks: the window must cover the screen by its own size,
  // and also carry the property a window manager reads.
  EXPECT_EQ(attributes.width, DisplayWidth(_dpy, 0));
  EXPECT_EQ(attributes.height, DisplayHeight(_dpy, 0));
  EXPECT_TRUE(HasAtom(_dpy, display->window(), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
}

TEST_F(X11BackendTest, OwnWindowShowsWhatIsPresentedAndReadsBackTopRowFirst) {
  auto display = open({});
  ASSERT_NE(display, nullptr);
  auto made = display->createSurface();
  ASSERT_TRUE(made) << made.error().message();
  const auto surface = std::move(*made);
  ASSERT_TRUE(surface->makeCurrent());
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);  // the top half red
  // GL counts rows from the bottom, so y from 360 to 720 is the upper half of the 720 rows.
  glScissor(0, 360, 1280, 360);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  RgbaImage image;
  // Read before presenting, since a swap leaves the back buffer's contents undefined.
  ASSERT_TRUE(surface->readPixels(image));
  ASSERT_EQ(image.width, 1280);
  ASSERT_EQ(image.height, 720);
  EXPECT_EQ(image.pixels[0], 255);                     // top row red
  // Row 719 starts at pixel 920320, byte 3681280, and the 1 added picks its green. Were the rows
  // bottom first, this byte would be 0.
  EXPECT_EQ(image.pixels[(719 * 1280) * 4 + 1], 255);  // bottom row green
  surface->present();
  glFinish();
  // X counts rows from the top, so y = 10 lies in the red half and y = 700 in the green.
  EXPECT_TRUE(shows(display->window(), 10, 10, 0xff0000));
  EXPECT_TRUE(shows(display->window(), 10, 700, 0x00ff00));
}

// The window someone else made, in visuals unlike the one the backend would pick.
TEST_F(X11BackendTest, ExistingWindowIsDrawnWithItsOwnVisualAndNoWindowIsCreated) {
  struct Case {
    const char* what;
    VisualID visual;
  };
  const Case cases[] = {
      {"default visual", XVisualIDFromVisual(DefaultVisual(_dpy, 0))},
      {"other double-buffered visual", otherVisual(24, true)},
      {"single-buffered visual", otherVisual(24, false)},
      {"32-bit visual", otherVisual(32, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fails when the server offers no such visual, so that a case is not passed over in silence.
    ASSERT_NE(c.visual, 0u);
    const Window window = createWindow(visualById(c.visual), 320, 200);
    // Taken after the test's own window is made, so any difference later is a window that the
    // backend created.
    const auto before = topLevelWindows();
    auto display = open(ExistingWindow(window));
    ASSERT_NE(display, nullptr);
    EXPECT_FALSE(display->ownsWindow());
    EXPECT_EQ(display->windowSize().width, 320);
    auto made = display->createSurface();
    ASSERT_TRUE(made) << made.error().message();
    auto surface = std::move(*made);
    Fill(*surface, 0, 0, 1);
    EXPECT_TRUE(shows(window, 160, 100, 0x0000ff));
    EXPECT_EQ(topLevelWindows(), before);
    // The order matters: the surface goes before the display it came from, and both before the
    // window they draw on.
    surface.reset();
    display.reset();
    XDestroyWindow(_dpy, window);
  }
}

TEST_F(X11BackendTest, ExistingWindowKeepsItsKeysAndButtonsToItsOwner) {
  const Window window = createDefaultWindow(64, 64);
  const X11Target target = ExistingWindow(window);
  auto display = open(target);
  ASSERT_NE(display, nullptr);
  XSync(_dpy, False);
  XWindowAttributes attributes;
  XGetWindowAttributes(_dpy, window, &attributes);
  // The server lets only one client select button presses on a window, so a backend that took them
  // would keep the owner from getting them.
  const long input = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask;
  EXPECT_EQ(attributes.all_event_masks & input, 0);
  // The test itself selected only structure events on this window, so the exposure bit comes from
  // the backend.
  EXPECT_EQ(attributes.all_event_masks & ExposureMask, ExposureMask);
}

TEST_F(X11BackendTest, MissingWindowIsRefusedWithItsIdAndDisplay) {
  // Making a window and destroying it gives an id that is well formed but names nothing. The XSync
  // below has the server finish that before the backend asks on its own connection.
  const Window gone = XCreateSimpleWindow(_dpy, DefaultRootWindow(_dpy), 0, 0, 8, 8, 0, 0, 0);
  XDestroyWindow(_dpy, gone);
  XSync(_dpy, False);
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", gone);
  const X11Target target = ExistingWindow(gone);
  const auto display = X11Backend::open(target, gServer->display().c_str());
  ASSERT_FALSE(display);
  EXPECT_EQ(display.error().message(),
            "no window " + std::string(id) + " on display '" + gServer->display() + "'");
}

TEST_F(X11BackendTest, NoDisplayIsRefusedWithItsName) {
  const auto display = X11Backend::open({}, ":9999");
  ASSERT_FALSE(display);
  EXPECT_EQ(display.error().message(), "cannot open display ':9999'");
}

TEST_F(X11BackendTest, RootIsTheNamedWindowTheVirtualRootOrTheRoot) {
  const Window root = DefaultRootWindow(_dpy);
  const Window named = createDefaultWindow(64, 64);
  X11Target target;
  target.placement = Placement::kScreenSaver;
  // With no window id and no virtual root the real root is used. Each display opened in this test
  // is a temporary, closed at the end of its statement.
  EXPECT_EQ(open(target)->window(), root);

  const Window frame = createDefaultWindow(64, 64);
  // The property sits on frame but its value is named, so the check below tells the window pointed
  // to from the one that carries the property. Format 32 data is passed as longs, which a Window
  // is.
  XChangeProperty(_dpy, frame, XInternAtom(_dpy, "__SWM_VROOT", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&named), 1);
  XSync(_dpy, False);
  EXPECT_EQ(open(target)->window(), named);

  // The property is still set, so this shows that a window id given in the target goes before the
  // virtual root.
  target.windowId = frame;
  EXPECT_EQ(open(target)->window(), frame);
  // The property goes with its window; left behind, it would give later tests a virtual root.
  XDestroyWindow(_dpy, frame);
  XDestroyWindow(_dpy, named);
}

TEST_F(X11BackendTest, SizeChangesComeOutAsTheLastOneAndDestructionAsQuit) {
  const Window window = createDefaultWindow(200, 100);
  const X11Target target = ExistingWindow(window);
  auto display = open(target);
  ASSERT_NE(display, nullptr);
  XResizeWindow(_dpy, window, 300, 150);
  // Both sizes are sent before the backend is pumped. Should 300 be reported first, pumpUntil goes
  // on until the width is 640.
  XResizeWindow(_dpy, window, 640, 480);
  XSync(_dpy, False);
  const Told resized = pumpUntil(*display, [](const Told& e) { return e.size.width == 640; });
  EXPECT_TRUE(resized.sizeChanged);
  EXPECT_EQ(resized.size.width, 640);
  EXPECT_EQ(resized.size.height, 480);
  EXPECT_FALSE(resized.quit);
  XDestroyWindow(_dpy, window);
  XSync(_dpy, False);
  // This call starts with an empty Told, so the quit must come from the destruction.
  EXPECT_TRUE(pumpUntil(*display, [](const Told& e) { return e.quit; }).quit);
}

TEST_F(X11BackendTest, OwnWindowQuitsOnCloseEscapeAndQButNotOtherKeys) {
  struct Case {
    const char* what;
    KeySym key;  // NoSymbol: the window manager's close message
    bool quits;
  };
  const Case cases[] = {
      {"close button", NoSymbol, true},
      {"Escape", XK_Escape, true},
      {"q", XK_q, true},
      {"a", XK_a, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new window, so that a quit from one cannot count for the next.
    auto display = open({});
    ASSERT_NE(display, nullptr);
    XEvent event{};
    if (c.key == NoSymbol) {
      event.xclient.type = ClientMessage;
      event.xclient.window = display->window();
      event.xclient.message_type = XInternAtom(_dpy, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(_dpy, "WM_DELETE_WINDOW", False));
      // With no event mask the server sends the event to the client that created the window, which
      // is the backend.
      XSendEvent(_dpy, display->window(), False, NoEventMask, &event);
    } else {
      event.xkey.type = KeyPress;
      event.xkey.window = display->window();
      event.xkey.root = DefaultRootWindow(_dpy);
      event.xkey.same_screen = True;
      // Events carry keycodes, so the symbol is looked up in the server's keyboard mapping, and
      // the backend has to turn it back.
      event.xkey.keycode = XKeysymToKeycode(_dpy, c.key);
      // Unlike the close message, this reaches only clients that selected key presses on the
      // window.
      XSendEvent(_dpy, display->window(), False, KeyPressMask, &event);
    }
    XSync(_dpy, False);
    // For "a" the condition never holds, so that case takes the full 2 seconds before it can say
    // nothing quit.
    const Told got = pumpUntil(*display, [](const Told& e) { return e.quit; });
    EXPECT_EQ(got.quit, c.quits);
  }
}

TEST_F(X11BackendTest, WaitReturnsWhenTheWakeDescriptorIsReadable) {
  auto display = open({});
  ASSERT_NE(display, nullptr);
  Seen seen;
  // Takes in what the new window has already caused, so that waiting X events are less likely to
  // end the wait in place of the descriptor.
  ASSERT_TRUE(display->pumpEvents(seen));
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  // Written before the wait, so the descriptor is readable from the start and no second thread is
  // needed.
  ASSERT_EQ(write(wake[1], "x", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  const timespec long_{30, 0};
  display->waitForEvents(&long_, wake[0]);
  // The bound lies far below the 30 second timeout, so a wait that ignored the descriptor fails,
  // while a slow machine still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  close(wake[0]);
  close(wake[1]);
}

// As on Wayland: the pump says it, and every pump after; nothing ends the
// process.
TEST(X11BackendLostTest, ALostConnectionComesBackFromEachPumpAsAnError) {
  // A server of its own, because the test kills it and the suite's is shared.
  XvfbServer server;
  auto display = X11Backend::open({}, server.display().c_str());
  ASSERT_TRUE(display) << display.error().message();
  server.kill();
  Seen seen;
  Result<void> pumped;
  // The loss need not show in the first pump, so pumping goes on while it succeeds, for at most 10
  // seconds.
  for (const auto end = std::chrono::steady_clock::now() + 10s;
       pumped && std::chrono::steady_clock::now() < end;) {
    const timespec slice{0, 100'000'000};
    (*display)->waitForEvents(&slice, -1);
    pumped = (*display)->pumpEvents(seen);
  }
  // Xlib's default handling of a lost connection ends the process, so getting here at all is part
  // of the test.
  ASSERT_FALSE(pumped);
  EXPECT_EQ(pumped.error().message(), "lost the connection to display '" + server.display() + "'");
  // The second pump must give the same message, so a caller that missed the first error still
  // learns of the loss.
  const Result<void> again = (*display)->pumpEvents(seen);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), pumped.error().message());
}

}  // namespace
