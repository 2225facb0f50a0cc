#include "platform/display/x11/X11Display.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/display/GLDriverPin.h"
#include "platform/display/RgbaImage.h"

struct X11Display::State {
  Display* dpy = nullptr;
  int screen = 0;
  Window window = 0;
  bool own = false;
  bool gone = false;  // the target window was destroyed under us
  Colormap colormap = 0;
  GLXFBConfig config = nullptr;
  bool doubleBuffered = false;
  Atom wmProtocols = 0;
  Atom wmDelete = 0;
  int width = 0;
  int height = 0;
  XErrorHandler previousErrors = nullptr;
  XIOErrorHandler previousIOErrors = nullptr;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
};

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

int ConfigAttrib(Display* dpy, GLXFBConfig config, int attribute) {
  int value = 0;
  glXGetFBConfigAttrib(dpy, config, attribute, &value);
  return value;
}

// The RGBA window config drawing with exactly this visual, double-buffered
// when there is one: a foreign window's visual is not ours to choose.
GLXFBConfig ConfigForVisual(Display* dpy, int screen, VisualID visual, bool& doubleBuffered) {
  int count = 0;
  GLXFBConfig* all = glXGetFBConfigs(dpy, screen, &count);
  GLXFBConfig best = nullptr;
  for (int i = 0; i < count; ++i) {
    if (static_cast<VisualID>(ConfigAttrib(dpy, all[i], GLX_VISUAL_ID)) != visual) continue;
    if (!(ConfigAttrib(dpy, all[i], GLX_RENDER_TYPE) & GLX_RGBA_BIT)) continue;
    if (!(ConfigAttrib(dpy, all[i], GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT)) continue;
    const bool db = ConfigAttrib(dpy, all[i], GLX_DOUBLEBUFFER) != 0;
    if (best == nullptr || (db && !doubleBuffered)) {
      best = all[i];
      doubleBuffered = db;
    }
  }
  if (all != nullptr) XFree(all);
  return best;
}

// For our own window: 8-bit RGB, double-buffered, preferring a depth-24
// visual (a 32-bit one would let a compositor blend the cloth with the desktop).
GLXFBConfig ConfigForOwnWindow(Display* dpy, int screen) {
  const int wanted[] = {GLX_X_RENDERABLE,
                        True,
                        GLX_DRAWABLE_TYPE,
                        GLX_WINDOW_BIT,
                        GLX_RENDER_TYPE,
                        GLX_RGBA_BIT,
                        GLX_DOUBLEBUFFER,
                        True,
                        GLX_RED_SIZE,
                        8,
                        GLX_GREEN_SIZE,
                        8,
                        GLX_BLUE_SIZE,
                        8,
                        None};
  int count = 0;
  GLXFBConfig* all = glXChooseFBConfig(dpy, screen, wanted, &count);
  GLXFBConfig best = count > 0 ? all[0] : nullptr;
  for (int i = 0; i < count; ++i) {
    XVisualInfo* info = glXGetVisualFromFBConfig(dpy, all[i]);
    const bool depth24 = info != nullptr && info->depth == 24;
    if (info != nullptr) XFree(info);
    if (depth24) {
      best = all[i];
      break;
    }
  }
  if (all != nullptr) XFree(all);
  return best;
}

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

void SetTitle(const X11Display::State& x) {
  XStoreName(x.dpy, x.window, "Brisalto");
  const Atom utf8 = XInternAtom(x.dpy, "UTF8_STRING", False);
  XChangeProperty(x.dpy, x.window, XInternAtom(x.dpy, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>("Brisalto"), 8);
  XClassHint hint{const_cast<char*>("brisalto"), const_cast<char*>("Brisalto")};
  XSetClassHint(x.dpy, x.window, &hint);
}

// Set before mapping, the window manager opens the window full screen; with
// no window manager the window's screen-sized geometry does it.
void AskForFullscreen(const X11Display::State& x) {
  const Atom state = XInternAtom(x.dpy, "_NET_WM_STATE", False);
  const Atom fullscreen = XInternAtom(x.dpy, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(x.dpy, x.window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&fullscreen), 1);
}

bool CreateOwnWindow(X11Display::State& x, const X11Target& target, std::string& error) {
  x.config = ConfigForOwnWindow(x.dpy, x.screen);
  XVisualInfo* info = x.config ? glXGetVisualFromFBConfig(x.dpy, x.config) : nullptr;
  if (info == nullptr) {
    error = "brisalto: no double-buffered RGB OpenGL config on display " +
            std::string(DisplayString(x.dpy));
    return false;
  }
  const Window root = RootWindow(x.dpy, x.screen);
  x.own = true;
  x.doubleBuffered = true;
  x.width = target.fullscreen ? DisplayWidth(x.dpy, x.screen) : target.width;
  x.height = target.fullscreen ? DisplayHeight(x.dpy, x.screen) : target.height;
  x.colormap = XCreateColormap(x.dpy, root, info->visual, AllocNone);
  XSetWindowAttributes attributes{};
  attributes.colormap = x.colormap;
  attributes.background_pixmap = None;  // no server-side clear to flicker before each redraw
  attributes.border_pixel = 0;
  attributes.event_mask = StructureNotifyMask | ExposureMask | KeyPressMask;
  x.window =
      XCreateWindow(x.dpy, root, 0, 0, x.width, x.height, 0, info->depth, InputOutput, info->visual,
                    CWColormap | CWBackPixmap | CWBorderPixel | CWEventMask, &attributes);
  XFree(info);
  SetTitle(x);
  x.wmProtocols = XInternAtom(x.dpy, "WM_PROTOCOLS", False);
  x.wmDelete = XInternAtom(x.dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(x.dpy, x.window, &x.wmDelete, 1);
  if (target.fullscreen) AskForFullscreen(x);
  XMapWindow(x.dpy, x.window);
  XFlush(x.dpy);
  return true;
}

// Someone else's window: watch its size, exposes and destruction only (keys
// and buttons stay with its owner), and draw with its own visual.
bool AdoptWindow(X11Display::State& x, Window window, std::string& error) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.dpy, window, &attributes)) {
    error = "brisalto: no window " + Hex(window) + " on display " + DisplayString(x.dpy);
    return false;
  }
  x.window = window;
  x.screen = XScreenNumberOfScreen(attributes.screen);
  x.width = attributes.width;
  x.height = attributes.height;
  const VisualID visual = XVisualIDFromVisual(attributes.visual);
  x.config = ConfigForVisual(x.dpy, x.screen, visual, x.doubleBuffered);
  if (x.config == nullptr) {
    error = "brisalto: no OpenGL config for visual " + Hex(visual) + " of window " + Hex(window);
    return false;
  }
  XSelectInput(x.dpy, window, StructureNotifyMask | ExposureMask);
  return true;
}

bool PrepareTarget(X11Display::State& x, const X11Target& target, std::string& error) {
  Window window = target.windowId;
  switch (target.kind) {
    case X11Target::Kind::kOwnWindow:
      return CreateOwnWindow(x, target, error);
    case X11Target::Kind::kRoot:
      if (window == 0) window = VirtualRoot(x.dpy, x.screen);
      [[fallthrough]];
    case X11Target::Kind::kExistingWindow:
      return AdoptWindow(x, window, error);
  }
  return false;
}

// The target's pixels, read with plain Xlib before any GL call. A window
// that is not there counts none; preparing the target reports it.
long long TargetPixels(const X11Display::State& x, const X11Target& target) {
  if (target.kind == X11Target::Kind::kOwnWindow) {
    const long long width = target.fullscreen ? DisplayWidth(x.dpy, x.screen) : target.width;
    return width * (target.fullscreen ? DisplayHeight(x.dpy, x.screen) : target.height);
  }
  Window window = target.windowId;
  if (target.kind == X11Target::Kind::kRoot && window == 0) window = VirtualRoot(x.dpy, x.screen);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.dpy, window, &attributes)) return 0;
  return static_cast<long long>(attributes.width) * attributes.height;
}

void Handle(X11Display::State& x, XEvent& event, X11Events& out) {
  switch (event.type) {
    case ConfigureNotify:
      if (event.xconfigure.window != x.window) break;
      out.sizeChanged |= event.xconfigure.width != x.width || event.xconfigure.height != x.height;
      x.width = event.xconfigure.width;
      x.height = event.xconfigure.height;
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

// One GLX context drawing into the display's window. Surfaces must go
// before their display (the window loop destroys the view first).
class GlxSurface final : public GLSurface {
 public:
  GlxSurface(const X11Display::State& x, GLXContext context)
      : _x(x), _context(context), _width(x.width), _height(x.height) {}
  ~GlxSurface() override {
    if (glXGetCurrentContext() == _context) glXMakeCurrent(_x.dpy, None, nullptr);
    glXDestroyContext(_x.dpy, _context);
  }

  // The view makes its context current before each frame; when it already
  // is, that costs no trip through the GL dispatch and the driver.
  bool makeCurrent() override {
    if (_x.gone) return false;
    if (glXGetCurrentContext() == _context && glXGetCurrentDrawable() == _x.window) return true;
    return glXMakeCurrent(_x.dpy, _x.window, _context) == True;
  }
  // The window system sizes the window; GLX drawables follow it by themselves.
  void resize(int widthPixels, int heightPixels) override {
    _width = widthPixels;
    _height = heightPixels;
  }
  void present() override {
    if (_x.gone) return;
    if (_x.doubleBuffered) {
      glXSwapBuffers(_x.dpy, _x.window);
    } else {
      glFlush();
    }
  }
  bool readPixels(RgbaImage& out) override;
  [[nodiscard]] int pixelWidth() const override { return _width; }
  [[nodiscard]] int pixelHeight() const override { return _height; }

 private:
  const X11Display::State& _x;
  GLXContext _context;
  int _width;
  int _height;
};

bool GlxSurface::readPixels(RgbaImage& out) {
  if (_width < 1 || _height < 1 || !makeCurrent()) return false;
  const std::size_t stride = static_cast<std::size_t>(_width) * 4;
  std::vector<std::uint8_t> bottomUp(stride * static_cast<std::size_t>(_height));
  glReadBuffer(_x.doubleBuffered ? GL_BACK : GL_FRONT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  if (glGetError() != GL_NO_ERROR) return false;
  out.width = _width;
  out.height = _height;
  out.pixels.resize(bottomUp.size());
  for (int row = 0; row < _height; ++row) {
    std::memcpy(&out.pixels[row * stride], &bottomUp[(_height - 1 - row) * stride], stride);
  }
  return true;
}

}  // namespace

X11Display::State::~State() {
  if (dpy == nullptr) return;
  if (own) {
    XDestroyWindow(dpy, window);
  } else if (window != 0 && !gone) {
    XSelectInput(dpy, window, NoEventMask);
  }
  if (colormap != 0) XFreeColormap(dpy, colormap);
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
  if (target.beforeDriverLoads != nullptr) target.beforeDriverLoads(TargetPixels(*x, target));
  if (!glXQueryExtension(x->dpy, nullptr, nullptr)) {
    error = "brisalto: display " + std::string(DisplayString(x->dpy)) + " has no OpenGL (GLX)";
    return nullptr;
  }
  const bool prepared = PrepareTarget(*x, target, error);
  PinLoadedGLDrivers();  // looking for configs has loaded the driver
  if (!prepared) return nullptr;
  XSync(x->dpy, False);  // from here on no change of the target goes unseen
  return std::unique_ptr<X11Display>(new X11Display(std::move(x)));
}

X11Display::X11Display(std::unique_ptr<State> state) : _x(std::move(state)) {}

X11Display::~X11Display() = default;

std::unique_ptr<GLSurface> X11Display::createSurface() {
  GLXContext context = glXCreateNewContext(_x->dpy, _x->config, GLX_RGBA_TYPE, nullptr, True);
  if (context == nullptr) {
    XSync(_x->dpy, False);  // a lost connection ends the process here, saying so
    _lastError = "brisalto: cannot create an OpenGL context on display " +
                 std::string(DisplayString(_x->dpy));
    return nullptr;
  }
  return std::make_unique<GlxSurface>(*_x, context);
}

const std::string& X11Display::lastError() const { return _lastError; }

NSSize X11Display::windowSize() const {
  return {static_cast<float>(_x->width), static_cast<float>(_x->height)};
}

unsigned long X11Display::window() const { return _x->window; }

bool X11Display::ownsWindow() const { return _x->own; }

void X11Display::waitForEvents(const timespec& timeout, int wakeFd) {
  XFlush(_x->dpy);
  if (XEventsQueued(_x->dpy, QueuedAlready) > 0) return;
  pollfd fds[2] = {{ConnectionNumber(_x->dpy), POLLIN, 0}, {wakeFd, POLLIN, 0}};
  // EINTR is fine too: the caller looks at what woke it next.
  ppoll(fds, wakeFd < 0 ? 1 : 2, &timeout, nullptr);
}

X11Events X11Display::pumpEvents() {
  X11Events out;
  while (XPending(_x->dpy) > 0) {
    XEvent event;
    XNextEvent(_x->dpy, &event);
    Handle(*_x, event, out);
  }
  out.size = windowSize();
  return out;
}
