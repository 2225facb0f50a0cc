// What the X11 backend's parts share, inside this folder only: the connection
// and target state behind X11Display, and the calls one part makes of
// another. X11Display.cpp holds the connection, X11Window.cpp the target
// window (own, foreign or root), X11Glx.cpp the GLX configs and contexts,
// X11Events.cpp the event pump.
#pragma once

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <string>
#include <utility>

#include "platform/display/x11/X11Display.h"
#include "platform/foundation/Result.h"

struct X11Display::State {
  Display* dpy = nullptr;
  int screen = 0;
  Window window = 0;
  bool own = false;
  // The target window was destroyed under us, or found gone as it was
  // drawn; the next pump quits.
  bool gone = false;
  bool lost = false;  // the connection to the server is gone
  // Our own window only: whether it is mapped (not iconified), and whether
  // what is drawn of it, the drawing child, is wholly covered.
  bool mapped = false;
  bool obscured = false;
  // The target's visual and depth, and a colormap of ours for that visual:
  // the own window's, or the drawing child's on someone else's window, so
  // that what its owner does to its own colormap (XScreenSaver frees it as
  // it moves to a new window) never touches what we make.
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  GLXFBConfig config = nullptr;
  bool doubleBuffered = false;
  Atom wmProtocols = 0;
  Atom wmDelete = 0;
  int width = 0;  // the target's
  int height = 0;
  // What GL draws into: a child of the target covering it, never larger
  // than the driver draws (its drawing past that can crash it): while the
  // target is, the child is hidden at the size it last had. Made with the
  // first surface, once the driver's limits are known.
  Window drawable = 0;
  int drawWidth = 0;
  int drawHeight = 0;
  int maxWidth = 1 << 15;
  int maxHeight = 1 << 15;
  bool toldTooLarge = false;  // the target is larger than that, and it was said
  XErrorHandler previousErrors = nullptr;
  XIOErrorHandler previousIOErrors = nullptr;
  char* bufferEnd = nullptr;  // of Xlib's request buffer, given back to it once lost

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
};

namespace x11 {

// X11Window.cpp: the target's size in pixels, read with plain Xlib before
// any GL call (0 x 0 for a window that is not there); the window made or
// adopted, with its config; the window given back (destroyed if ours, else
// unwatched).
std::pair<int, int> TargetSize(const X11Display::State& x, const X11Target& target);
Result<void> PrepareTarget(X11Display::State& x, const X11Target& target);
void ReleaseTarget(X11Display::State& x);
// X11Window.cpp: a child of the target to draw into (unmapped, 1 x 1), and
// the drawing window fitted to the target and mapped, or hidden while the
// target is past the limits (said once each time it grows past them).
Window MakeDrawable(const X11Display::State& x);
void FitDrawable(X11Display::State& x);

// X11Glx.cpp: the RGBA window config drawing with exactly this visual,
// double-buffered when there is one; for our own window, 8-bit RGB,
// double-buffered, preferring a depth-24 visual. Null when there is none.
GLXFBConfig ConfigForVisual(Display* dpy, int screen, VisualID visual, bool& doubleBuffered);
GLXFBConfig ConfigForOwnWindow(Display* dpy, int screen);
// For our own window with the visual asked for: an RGBA window config whose
// visual fits, double-buffered when there is one (for kBest the deepest
// first). Null when none fits.
GLXFBConfig ConfigForChosenVisual(Display* dpy, int screen, const X11Visual& wanted,
                                  bool& doubleBuffered);

// X11Display.cpp: the display's name as a message shows it, quoted.
std::string DisplayName(Display* dpy);
// X11Display.cpp: the error a lost connection gives, from every call that
// finds it (the last Xlib call made it known, and Xlib returned). From a
// pump, whose caller says it at once, a fault of the GL library's that
// follows ends the process without saying it again.
Error Lost(Display* dpy);
Error LostFromPump(Display* dpy);
// X11Display.cpp: a line through the target's report, as X errors go.
void Report(const Error& error);

// X11Display.cpp: while one lives, a lost connection found ends the process
// with its line (unless a pump has returned it already) and exit code 1:
// the GL library goes on after a failure of Xlib's as if it had the reply.
class InGlLibrary {
 public:
  InGlLibrary();
  InGlLibrary(const InGlLibrary&) = delete;
  InGlLibrary& operator=(const InGlLibrary&) = delete;
  ~InGlLibrary();
};

// X11Display.cpp: while one lives, X errors are kept instead of reported,
// so the call it guards can say which error made it fail; one not asked for
// is reported when the trap goes. One at a time, on the engine's one thread.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap();

  // After a round trip: the first error since the trap was set, as
  // "X error BadValue (...) from X_GLXCreateNewContext", or empty.
  std::string firstError();

 private:
  Display* _dpy;
};

}  // namespace x11
