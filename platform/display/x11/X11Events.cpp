// The X11 backend's event pump: sleeping until the server, a deadline or a
// wake-up descriptor says something, and what the events read mean for the
// window loop's one target.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/socket.h>

#include <ctime>

#include "platform/display/StartDeadline.h"
#include "platform/display/x11/X11State.h"

namespace {

// The one target an X display has.
constexpr TargetId kWindow = 0;
// Long enough to mean "until something happens" for a ppoll timeout.
constexpr timespec kAnHour{3600, 0};

// What the events read by one pump add up to. Several size changes in one
// pump come out as the last one.
struct Pending {
  bool exposed = false;
  bool quit = false;  // close button, Escape or q in the own window
};

void Handle(X11Backend::State& x, XEvent& event, Pending& out) {
  switch (event.type) {
    case ConfigureNotify:
      if (event.xconfigure.window != x.window) break;
      x.width = event.xconfigure.width;
      x.height = event.xconfigure.height;
      x11::FitDrawable(x);
      break;
    case MapNotify:
      if (event.xmap.window == x.window) x.mapped = true;
      break;
    case UnmapNotify:
      if (event.xunmap.window == x.window) x.mapped = false;
      break;
    case VisibilityNotify:
      if (event.xvisibility.window != x.drawable) break;
      x.obscured = event.xvisibility.state == VisibilityFullyObscured;
      break;
    case Expose:
      out.exposed |= event.xexpose.count == 0;
      break;
    case KeyPress: {
      const KeySym key = XLookupKeysym(&event.xkey, 0);
      out.quit |= x.own && (key == XK_Escape || key == XK_q);
      break;
    }
    case ClientMessage:
      out.quit |= x.own && event.xclient.message_type == x.wmProtocols &&
                  static_cast<Atom>(event.xclient.data.l[0]) == x.wmDelete;
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window == x.window) x.gone = true;
      break;
    default:
      break;
  }
}

// Whether the server has closed its end (it died, or dropped us), as the
// kernel sees it: found before Xlib reads the end of the stream, whose
// handler would end the process, the loss goes back through the loop,
// which takes the views down first.
bool FoundLost(X11Backend::State& x) {
  pollfd connection{ConnectionNumber(x.dpy), POLLRDHUP, 0};
  x.lost = x.lost || (poll(&connection, 1, 0) == 1 &&
                      (connection.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
  return x.lost;
}

void Drain(X11Backend::State& x, Pending& out) {
  while (XPending(x.dpy) > 0) {
    XEvent event;
    XNextEvent(x.dpy, &event);
    Handle(x, event, out);
  }
}

}  // namespace

void X11Backend::waitForEvents(const timespec* timeout, int wakeFd) {
  if (FoundLost(*_x)) return;
  XFlush(_x->dpy);
  if (_x->gone || XEventsQueued(_x->dpy, QueuedAlready) > 0) return;
  pollfd fds[2] = {{ConnectionNumber(_x->dpy), POLLIN, 0}, {wakeFd, POLLIN, 0}};
  // EINTR is fine too: the caller looks at what woke it next.
  ppoll(fds, wakeFd < 0 ? 1 : 2, timeout != nullptr ? timeout : &kAnHour, nullptr);
}

Result<void> X11Backend::pumpEvents(WindowEvents& events) {
  if (FoundLost(*_x)) return x11::Lost(_x->dpy);
  if (_x->gone) {
    events.quitRequested();
    return {};
  }
  if (!_announced) {
    _announced = true;
    events.targetAppeared(kWindow, windowSize());
  }
  const start_deadline::Wait wait;
  Pending out;
  const NSSize before = windowSize();
  const bool wasShown = shown();
  Drain(*_x, out);
  // The request that showed the window exposes it too, but its exposes may
  // come in a later read: one round trip brings them, so that the frame
  // drawn now paints them and they cost no second present.
  if (shown() && !wasShown) {
    XSync(_x->dpy, False);
    Drain(*_x, out);
  }
  if (out.quit || _x->gone) {
    events.quitRequested();
    return {};
  }
  const NSSize size = windowSize();
  if (size.width != before.width || size.height != before.height) {
    events.targetResized(kWindow, size);
  }
  if (shown() != _shown) {
    _shown = !_shown;
    if (_shown) {
      events.targetShown(kWindow);
    } else {
      events.targetHidden(kWindow);
    }
  }
  if (out.exposed) events.targetExposed(kWindow);
  return {};
}
