// The X11 backend's display: connecting, preparing the target and closing it
// all again. A lost connection is told by every call after it.
#include "platform/display/x11/X11Backend.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <string>

#include "platform/display/GLDriverPin.h"
#include "platform/display/StartDeadline.h"
#include "platform/display/x11/X11Connection.h"
#include "platform/display/x11/X11State.h"

// Once lost, nothing more is asked of the server: every Xlib call would end
// the process in the lost connection's handler, and the loss is said already.
X11Backend::State::~State() {
  if (dpy == nullptr || lost) return;
  x11::ReleaseTarget(*this);
  XCloseDisplay(dpy);
}

Result<std::unique_ptr<X11Backend>> X11Backend::open(const X11Target& target,
                                                     const char* displayName) {
  auto x = std::make_unique<State>();
  Result<Display*> connected = x11::Connect(displayName, target.report);
  if (!connected) return connected.error();
  x->dpy = *connected;
  x->screen = DefaultScreen(x->dpy);
  if (target.beforeDriverLoads) {
    std::pair<int, int> size;
    {
      const start_deadline::Wait wait;
      size = x11::TargetSize(*x, target);
    }
    if (Result<void> prepared = target.beforeDriverLoads(size.first, size.second, 1); !prepared) {
      return prepared.error();
    }
  }
  const start_deadline::Wait wait;  // the extension, the configs and the driver they load
  const x11::GlLibraryStart gl(x->dpy);
  int opcode = 0;
  int firstEvent = 0;
  int firstError = 0;
  if (!XQueryExtension(x->dpy, "GLX", &opcode, &firstEvent, &firstError) ||
      !glXQueryExtension(x->dpy, nullptr, nullptr)) {
    return Error("display " + x11::DisplayName(x->dpy) + " has no OpenGL (GLX)");
  }
  x11::NoteGlx(opcode, firstError);
  Result<void> prepared = x11::PrepareTarget(*x, target);
  PinLoadedGLDrivers();  // looking for configs has loaded the driver
  XSync(x->dpy, False);  // from here on no change of the target goes unseen
  if (!prepared && !(x->gone && target.missingWindowQuits)) return prepared.error();
  return std::unique_ptr<X11Backend>(new X11Backend(std::move(x)));
}

X11Backend::X11Backend(std::unique_ptr<State> state) : _x(std::move(state)) {}

X11Backend::~X11Backend() = default;

// What is drawn: the drawing window's size once there is one.
NSSize X11Backend::windowSize() const {
  if (_x->drawable == 0) return {static_cast<float>(_x->width), static_cast<float>(_x->height)};
  return {static_cast<float>(_x->drawWidth), static_cast<float>(_x->drawHeight)};
}

unsigned long X11Backend::window() const { return _x->window; }

bool X11Backend::ownsWindow() const { return _x->own; }

bool X11Backend::shown() const { return !_x->own || (_x->mapped && !_x->obscured); }
