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
#include "platform/foundation/OutsideText.h"

namespace {

// Xlib's error handlers are the process's, not a display's; so is what they use.
struct Handlers {
  void (*report)(const Error& error) = nullptr;
  int glxOpcode = -1;  // to name GLX requests without asking the server from a handler
  bool trapping = false;
  bool trapped = false;
  bool told = false;  // the trapped error went into a message
  XErrorEvent first{};
};
Handlers gHandlers;

void Report(const Error& error) {
  if (gHandlers.report != nullptr) {
    gHandlers.report(error);
  } else {
    std::fprintf(stderr, "%s\n", error.message().c_str());
  }
}

// "X error BadValue (integer parameter out of range for operation) from
// X_GLXCreateNewContext": the request by its name in Xlib's error database
// when it has one. Asks the server nothing, as a handler must not.
std::string Describe(Display* dpy, const XErrorEvent& event) {
  char text[160];
  XGetErrorText(dpy, event.error_code, text, sizeof text);
  const std::string key = event.request_code == gHandlers.glxOpcode
                              ? "GLX." + std::to_string(event.minor_code)
                              : std::to_string(event.request_code);
  char request[80];
  XGetErrorDatabaseText(dpy, "XRequest", key.c_str(), "", request, sizeof request);
  const std::string from = request[0] != '\0' ? request
                                              : "request " + std::to_string(event.request_code) +
                                                    "." + std::to_string(event.minor_code);
  return "X error " + std::string(text) + " from " + from;
}

// Windows that belong to someone else may vanish at any moment; their
// DestroyNotify ends the loop, so the errors in between are expected.
int OnXError(Display* dpy, XErrorEvent* event) {
  if (gHandlers.trapping) {
    if (!gHandlers.trapped) gHandlers.first = *event;
    gHandlers.trapped = true;
    return 0;
  }
  if (event->error_code == BadWindow || event->error_code == BadDrawable) return 0;
  Report(Error(Describe(dpy, *event)));
  return 0;
}

// Xlib aborts the process if this returns. _exit, not exit: destructors and
// atexit handlers would talk to the dead connection again.
int LostConnection(Display* dpy) {
  Report(Error("lost the connection to display " + x11::DisplayName(dpy)));
  std::fflush(stdout);
  _exit(1);
}

}  // namespace

std::string x11::DisplayName(Display* dpy) { return Quoted(DisplayString(dpy)); }

x11::ErrorTrap::ErrorTrap(Display* dpy) : _dpy(dpy) {
  gHandlers.trapping = true;
  gHandlers.trapped = false;
  gHandlers.told = false;
}

// An error nobody asked for is reported as it would have been untrapped.
x11::ErrorTrap::~ErrorTrap() {
  gHandlers.trapping = false;
  if (gHandlers.trapped && !gHandlers.told) OnXError(_dpy, &gHandlers.first);
}

std::string x11::ErrorTrap::firstError() {
  XSync(_dpy, False);
  gHandlers.told = true;
  return gHandlers.trapped ? Describe(_dpy, gHandlers.first) : std::string();
}

X11Display::State::~State() {
  if (dpy == nullptr) return;
  x11::ReleaseTarget(*this);
  XCloseDisplay(dpy);
  XSetErrorHandler(previousErrors);
  XSetIOErrorHandler(previousIOErrors);
}

Result<std::unique_ptr<X11Display>> X11Display::open(const X11Target& target,
                                                     const char* displayName) {
  auto x = std::make_unique<State>();
  gHandlers.report = target.report;
  x->previousErrors = XSetErrorHandler(OnXError);
  x->previousIOErrors = XSetIOErrorHandler(LostConnection);
  x->dpy = XOpenDisplay(displayName);
  if (x->dpy == nullptr) {
    XSetErrorHandler(x->previousErrors);
    XSetIOErrorHandler(x->previousIOErrors);
    return Error("cannot open display " + Quoted(XDisplayName(displayName)));
  }
  x->screen = DefaultScreen(x->dpy);
  if (target.beforeDriverLoads != nullptr) target.beforeDriverLoads(x11::TargetPixels(*x, target));
  int firstEvent = 0;
  int firstError = 0;
  if (!XQueryExtension(x->dpy, "GLX", &gHandlers.glxOpcode, &firstEvent, &firstError) ||
      !glXQueryExtension(x->dpy, nullptr, nullptr)) {
    return Error("display " + x11::DisplayName(x->dpy) + " has no OpenGL (GLX)");
  }
  Result<void> prepared = x11::PrepareTarget(*x, target);
  PinLoadedGLDrivers();  // looking for configs has loaded the driver
  if (!prepared) return prepared.error();
  XSync(x->dpy, False);  // from here on no change of the target goes unseen
  return std::unique_ptr<X11Display>(new X11Display(std::move(x)));
}

X11Display::X11Display(std::unique_ptr<State> state) : _x(std::move(state)) {}

X11Display::~X11Display() = default;

NSSize X11Display::windowSize() const {
  return {static_cast<float>(_x->width), static_cast<float>(_x->height)};
}

unsigned long X11Display::window() const { return _x->window; }

bool X11Display::ownsWindow() const { return _x->own; }
