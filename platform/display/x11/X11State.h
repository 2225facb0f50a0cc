// What the X11 backend's parts share, inside this folder only: the connection
// and target state behind X11Backend, and the calls one part makes of
// another. X11Backend.cpp opens and closes it all (X11Connection.cpp the
// connection's handlers and deadline), X11Window.cpp the target window (own,
// foreign or root), X11Glx.cpp the GLX configs and contexts, X11Events.cpp
// the event pump.
#pragma once

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <string>
#include <utility>

#include "platform/display/x11/X11Backend.h"
#include "platform/display/x11/X11Connection.h"
#include "platform/framework/foundation/Result.h"

struct X11Backend::State {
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
std::pair<int, int> TargetSize(const X11Backend::State& x, const X11Target& target);
Result<void> PrepareTarget(X11Backend::State& x, const X11Target& target);
void ReleaseTarget(X11Backend::State& x);
// X11Window.cpp: a child of the target to draw into (unmapped, 1 x 1), and
// the drawing window fitted to the target and mapped, or hidden while the
// target is past the limits (said once each time it grows past them).
Window MakeDrawable(const X11Backend::State& x);
void FitDrawable(X11Backend::State& x);

// X11Glx.cpp: the config of the pixmap drawn for a window not ours, whose
// pixels are copied onto it, of that window's depth and visual's channels;
// for our own window, 8-bit RGB, double-buffered, preferring a depth-24
// visual. Null when there is none.
GLXFBConfig ConfigForCanvas(Display* dpy, int screen, const Visual* visual, int depth);
GLXFBConfig ConfigForOwnWindow(Display* dpy, int screen);
// For our own window with the visual asked for: an RGBA window config whose
// visual fits, double-buffered when there is one (for kBest the deepest
// first). Null when none fits.
GLXFBConfig ConfigForChosenVisual(Display* dpy, int screen, const X11Visual& wanted,
                                  bool& doubleBuffered);

}  // namespace x11
