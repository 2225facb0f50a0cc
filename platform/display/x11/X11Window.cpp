// The window the X11 backend draws into: one of its own (titled, closable,
// full screen on request), someone else's (XScreenSaver's preview), or the
// (virtual) root. Made or adopted once when the display opens.
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/display/x11/X11State.h"
#include "platform/framework/foundation/OutsideText.h"

namespace {

// XScreenSaver marks the window it wants drawn on with __SWM_VROOT on a
// child of the root; without one the root is the root.
Window VirtualRoot(Display* dpy, int screen) {
  const Window root = RootWindow(dpy, screen);
  const Atom vroot = XInternAtom(dpy, "__SWM_VROOT", False);
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, root, &rootReturn, &parent, &children, &count)) return root;
  Window found = root;
  for (unsigned i = 0; i < count && found == root; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], vroot, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        type == XA_WINDOW && items == 1) {
      found = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::string Hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

void SetTitle(const X11Backend::State& x) {
  XStoreName(x.dpy, x.window, "Brisalto");
  const Atom utf8 = XInternAtom(x.dpy, "UTF8_STRING", False);
  XChangeProperty(x.dpy, x.window, XInternAtom(x.dpy, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>("Brisalto"), 8);
  XClassHint hint{const_cast<char*>("brisalto"), const_cast<char*>("Brisalto")};
  XSetClassHint(x.dpy, x.window, &hint);
}

// Set before mapping, the window manager opens the window full screen; with
// no window manager the window's screen-sized geometry does it.
void AskForFullscreen(const X11Backend::State& x) {
  const Atom state = XInternAtom(x.dpy, "_NET_WM_STATE", False);
  const Atom fullscreen = XInternAtom(x.dpy, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(x.dpy, x.window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&fullscreen), 1);
}

// Where -geometry puts a window of width x height (no border), as
// XWMGeometry would: an offset from the right or bottom edge counts to the
// window's far side, and the gravity tells the window manager which corner
// the offsets are for, so that its frame grows away from that edge.
struct Placed {
  int x = 0;
  int y = 0;
  int gravity = NorthWestGravity;
};

Placed PlaceOnScreen(const X11Backend::State& x, const WindowPlace& place, int width, int height) {
  Placed placed;
  const int screenWidth = DisplayWidth(x.dpy, x.screen);
  const int screenHeight = DisplayHeight(x.dpy, x.screen);
  placed.x = place.fromRight ? screenWidth - width - place.x : place.x;
  placed.y = place.fromBottom ? screenHeight - height - place.y : place.y;
  // X coordinates are 16 bits on the wire.
  placed.x = std::clamp(placed.x, -32768, 32767);
  placed.y = std::clamp(placed.y, -32768, 32767);
  // Wholly off the screen a window is never seen, so never drawn: pulled
  // back by as little as puts it all on (at the near edge if larger).
  // Partly off, it stays where it was asked to be.
  if (placed.x >= screenWidth || placed.x + width <= 0) {
    placed.x = std::clamp(placed.x, 0, std::max(screenWidth - width, 0));
  }
  if (placed.y >= screenHeight || placed.y + height <= 0) {
    placed.y = std::clamp(placed.y, 0, std::max(screenHeight - height, 0));
  }
  placed.gravity = place.fromRight ? (place.fromBottom ? SouthEastGravity : NorthEastGravity)
                                   : (place.fromBottom ? SouthWestGravity : NorthWestGravity);
  return placed;
}

// The size and place the user gave, as WM_NORMAL_HINTS: USSize and
// USPosition ask the window manager to keep them rather than choose.
void TellSizeAndPlace(const X11Backend::State& x, const X11Target& target, const Placed& placed) {
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return;
  hints->flags = target.sizeGiven ? USSize : PSize;
  hints->width = x.width;
  hints->height = x.height;
  if (target.options.place) {
    hints->flags |= USPosition | PWinGravity;
    hints->x = placed.x;
    hints->y = placed.y;
    hints->win_gravity = placed.gravity;
  }
  XSetWMNormalHints(x.dpy, x.window, hints);
  XFree(hints);
}

// The config, and with it the visual, of the window of our own.
Result<void> ChooseOwnConfig(X11Backend::State& x, const X11Visual& wanted) {
  if (wanted.kind == X11Visual::Kind::kUsual) {
    x.config = x11::ConfigForOwnWindow(x.dpy, x.screen);
    x.doubleBuffered = true;
    if (x.config == nullptr) {
      return Error("no double-buffered RGB OpenGL config on display " + x11::DisplayName(x.dpy));
    }
    return {};
  }
  x.config = x11::ConfigForChosenVisual(x.dpy, x.screen, wanted, x.doubleBuffered);
  if (x.config == nullptr) {
    return Error("no OpenGL config with the visual " + Quoted(wanted.spelled) + " on display " +
                 x11::DisplayName(x.dpy));
  }
  return {};
}

Result<void> CreateOwnWindow(X11Backend::State& x, const X11Target& target) {
  if (Result<void> chosen = ChooseOwnConfig(x, target.options.visual); !chosen) return chosen;
  XVisualInfo* info = glXGetVisualFromFBConfig(x.dpy, x.config);
  if (info == nullptr) {
    return Error("no visual for the OpenGL config on display " + x11::DisplayName(x.dpy));
  }
  const Window root = RootWindow(x.dpy, x.screen);
  x.own = true;
  x.width = target.fullscreen ? DisplayWidth(x.dpy, x.screen) : target.width;
  x.height = target.fullscreen ? DisplayHeight(x.dpy, x.screen) : target.height;
  x.visual = info->visual;
  x.depth = info->depth;
  x.colormap = XCreateColormap(x.dpy, root, x.visual, AllocNone);
  XSetWindowAttributes attributes{};
  attributes.colormap = x.colormap;
  attributes.background_pixmap = None;  // no server-side clear to flicker before each redraw
  attributes.border_pixel = 0;
  attributes.event_mask = StructureNotifyMask | ExposureMask | KeyPressMask;
  const Placed placed = target.options.place && !target.fullscreen
                            ? PlaceOnScreen(x, *target.options.place, x.width, x.height)
                            : Placed{};
  x.window =
      XCreateWindow(x.dpy, root, placed.x, placed.y, x.width, x.height, 0, x.depth, InputOutput,
                    x.visual, CWColormap | CWBackPixmap | CWBorderPixel | CWEventMask, &attributes);
  XFree(info);
  SetTitle(x);
  if (!target.fullscreen) TellSizeAndPlace(x, target, placed);
  x.wmProtocols = XInternAtom(x.dpy, "WM_PROTOCOLS", False);
  x.wmDelete = XInternAtom(x.dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(x.dpy, x.window, &x.wmDelete, 1);
  if (target.fullscreen) AskForFullscreen(x);
  XMapWindow(x.dpy, x.window);
  XFlush(x.dpy);
  return {};
}

Error NoWindow(X11Backend::State& x, Window window) {
  x.gone = true;
  return Error("no window " + Hex(window) + " on display " + x11::DisplayName(x.dpy));
}

// Someone else's window: watch its size, exposes and destruction only (keys
// and buttons stay with its owner), and draw with its own visual. Its owner
// may destroy it at any moment, also between the first look and the events
// asked for: a look after them, once the server has them, tells whether
// its DestroyNotify is sure to come.
Result<void> AdoptWindow(X11Backend::State& x, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.dpy, window, &attributes)) return NoWindow(x, window);
  // Such a window has no pixels: a GL context there draws nothing, and
  // every frame's calls end in X errors.
  if (attributes.c_class == InputOnly) {
    return Error("window " + Hex(window) + " on display " + x11::DisplayName(x.dpy) +
                 " is input-only: nothing can be drawn into it");
  }
  x.window = window;
  x.screen = XScreenNumberOfScreen(attributes.screen);
  x.width = attributes.width;
  x.height = attributes.height;
  x.config = x11::ConfigForCanvas(x.dpy, x.screen, attributes.visual, attributes.depth);
  x.doubleBuffered = false;
  if (x.config == nullptr) {
    return Error("no OpenGL config for visual " + Hex(XVisualIDFromVisual(attributes.visual)) +
                 " of window " + Hex(window));
  }
  x.visual = attributes.visual;
  x.depth = attributes.depth;
  x.colormap = XCreateColormap(x.dpy, RootWindow(x.dpy, x.screen), x.visual, AllocNone);
  XSelectInput(x.dpy, window, StructureNotifyMask | ExposureMask);
  if (!XGetWindowAttributes(x.dpy, window, &attributes)) return NoWindow(x, window);
  x.width = attributes.width;  // what changed before the events were asked for
  x.height = attributes.height;
  return {};
}

}  // namespace

Result<void> x11::PrepareTarget(X11Backend::State& x, const X11Target& target) {
  Window window = target.windowId;
  switch (target.placement) {
    case Placement::kOwnWindow:
      return CreateOwnWindow(x, target);
    case Placement::kScreenSaver:
      if (window == 0) window = VirtualRoot(x.dpy, x.screen);
      [[fallthrough]];
    case Placement::kExistingWindow:
      return AdoptWindow(x, window);
    case Placement::kBackground:  // Wayland's; the options refuse it on X11
      break;
  }
  return Error("no such kind of target window");
}

std::pair<int, int> x11::TargetSize(const X11Backend::State& x, const X11Target& target) {
  if (target.placement == Placement::kOwnWindow) {
    if (!target.fullscreen) return {target.width, target.height};
    return {DisplayWidth(x.dpy, x.screen), DisplayHeight(x.dpy, x.screen)};
  }
  Window window = target.windowId;
  if (target.placement == Placement::kScreenSaver && window == 0)
    window = VirtualRoot(x.dpy, x.screen);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.dpy, window, &attributes)) return {0, 0};
  return {attributes.width, attributes.height};
}

// In the target's visual and depth (the config draws with them), with no
// background to flicker before each redraw. Everything else a child would
// copy from its parent is given: copied, a colormap the parent's owner has
// freed (None) makes the request a BadMatch. In our own window its
// visibility says whether a frame would be seen: the target's own leaves
// its children out, and the child is what is drawn.
Window x11::MakeDrawable(const X11Backend::State& x) {
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  attributes.colormap = x.colormap;
  attributes.event_mask = ExposureMask | (x.own ? VisibilityChangeMask : 0);
  return XCreateWindow(x.dpy, x.window, 0, 0, 1, 1, 0, x.depth, InputOutput, x.visual,
                       CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attributes);
}

void x11::FitDrawable(X11Backend::State& x) {
  if (x.drawable == 0 || x.gone) return;
  const bool tooLarge = x.width > x.maxWidth || x.height > x.maxHeight;
  if (tooLarge && !x.toldTooLarge) {
    x11::Report(Error("the window (" + std::to_string(x.width) + "x" + std::to_string(x.height) +
                      ") is larger than OpenGL draws here (" + std::to_string(x.maxWidth) + "x" +
                      std::to_string(x.maxHeight) +
                      "): nothing is drawn until it shrinks to that"));
  }
  x.toldTooLarge = tooLarge;
  if (tooLarge) {
    // Out of sight at the size it last had (1 x 1 when new): frames
    // meanwhile cost little.
    XUnmapWindow(x.dpy, x.drawable);
    x.drawWidth = std::max(x.drawWidth, 1);
    x.drawHeight = std::max(x.drawHeight, 1);
    return;
  }
  x.drawWidth = std::max(x.width, 1);
  x.drawHeight = std::max(x.height, 1);
  XResizeWindow(x.dpy, x.drawable, x.drawWidth, x.drawHeight);
  XMapWindow(x.dpy, x.drawable);
}

void x11::ReleaseTarget(X11Backend::State& x) {
  if (x.drawable != 0 && !x.gone) XDestroyWindow(x.dpy, x.drawable);
  if (x.own) {
    XDestroyWindow(x.dpy, x.window);
  } else if (x.window != 0 && !x.gone) {
    XSelectInput(x.dpy, x.window, NoEventMask);
  }
  if (x.colormap != 0) XFreeColormap(x.dpy, x.colormap);
}
