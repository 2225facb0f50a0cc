// The X11 backend's event pump: sleeping until the server, a deadline or a
// wake-up descriptor says something, and what the events read mean for the view.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <ctime>

#include "platform/display/x11/X11State.h"

namespace {

void Handle(X11Display::State& x, XEvent& event, X11Events& out) {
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
      if (event.xdestroywindow.window != x.window) break;
      x.gone = true;
      out.quit = true;
      break;
    default:
      break;
  }
}

void Drain(X11Display::State& x, X11Events& out) {
  while (XPending(x.dpy) > 0) {
    XEvent event;
    XNextEvent(x.dpy, &event);
    Handle(x, event, out);
  }
}

}  // namespace

void X11Display::waitForEvents(const timespec& timeout, int wakeFd) {
  XFlush(_x->dpy);
  if (XEventsQueued(_x->dpy, QueuedAlready) > 0) return;
  pollfd fds[2] = {{ConnectionNumber(_x->dpy), POLLIN, 0}, {wakeFd, POLLIN, 0}};
  // EINTR is fine too: the caller looks at what woke it next.
  ppoll(fds, wakeFd < 0 ? 1 : 2, &timeout, nullptr);
}

X11Events X11Display::pumpEvents() {
  X11Events out;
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
  out.size = windowSize();
  out.sizeChanged = out.size.width != before.width || out.size.height != before.height;
  return out;
}
