// The X11 backend's connection: opening the display with its error handlers,
// preparing the target, and closing it all again.
#include "platform/display/x11/X11Display.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/display/GLDriverPin.h"
#include "platform/display/x11/X11State.h"

namespace {

// Windows that belong to someone else may vanish at any moment; their
// DestroyNotify ends the loop, so the errors in between are expected.
int ReportXError(Display* dpy, XErrorEvent* event) {
  if (event->error_code == BadWindow || event->error_code == BadDrawable) return 0;
  char text[160];
  XGetErrorText(dpy, event->error_code, text, sizeof text);
  std::fprintf(stderr, "brisalto: X error: %s (request %d.%d)\n", text, event->request_code,
               event->minor_code);
  return 0;
}

// Xlib aborts the process if this returns. _exit, not exit: destructors and
// atexit handlers would talk to the dead connection again.
int LostConnection(Display* dpy) {
  std::fprintf(stderr, "brisalto: lost the connection to display %s\n", DisplayString(dpy));
  std::fflush(stdout);
  _exit(1);
}

}  // namespace

X11Display::State::~State() {
  if (dpy == nullptr) return;
  x11::ReleaseTarget(*this);
  XCloseDisplay(dpy);
  XSetErrorHandler(previousErrors);
  XSetIOErrorHandler(previousIOErrors);
}

std::unique_ptr<X11Display> X11Display::open(const X11Target& target, const char* displayName,
                                             std::string& error) {
  auto x = std::make_unique<State>();
  x->previousErrors = XSetErrorHandler(ReportXError);
  x->previousIOErrors = XSetIOErrorHandler(LostConnection);
  x->dpy = XOpenDisplay(displayName);
  if (x->dpy == nullptr) {
    error = "brisalto: cannot open display \"" + std::string(XDisplayName(displayName)) + "\"";
    XSetErrorHandler(x->previousErrors);
    XSetIOErrorHandler(x->previousIOErrors);
    return nullptr;
  }
  x->screen = DefaultScreen(x->dpy);
  if (target.beforeDriverLoads != nullptr) target.beforeDriverLoads(x11::TargetPixels(*x, target));
  if (!glXQueryExtension(x->dpy, nullptr, nullptr)) {
    error = "brisalto: display " + std::string(DisplayString(x->dpy)) + " has no OpenGL (GLX)";
    return nullptr;
  }
  const bool prepared = x11::PrepareTarget(*x, target, error);
  PinLoadedGLDrivers();  // looking for configs has loaded the driver
  if (!prepared) return nullptr;
  XSync(x->dpy, False);  // from here on no change of the target goes unseen
  return std::unique_ptr<X11Display>(new X11Display(std::move(x)));
}

X11Display::X11Display(std::unique_ptr<State> state) : _x(std::move(state)) {}

X11Display::~X11Display() = default;

const std::string& X11Display::lastError() const { return _lastError; }

NSSize X11Display::windowSize() const {
  return {static_cast<float>(_x->width), static_cast<float>(_x->height)};
}

unsigned long X11Display::window() const { return _x->window; }

bool X11Display::ownsWindow() const { return _x->own; }
