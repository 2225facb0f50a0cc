// The GLX half of the X11 backend: which framebuffer config draws into the
// target window, and the contexts (surfaces) made with it.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/RgbaImage.h"
#include "platform/display/WindowReadBack.h"
#include "platform/display/x11/X11State.h"

namespace {

int ConfigAttrib(Display* dpy, GLXFBConfig config, int attribute) {
  int value = 0;
  glXGetFBConfigAttrib(dpy, config, attribute, &value);
  return value;
}

// The driver asks for a drawable's size as a context is first made current
// on it, and Mesa's software path (22.x) takes whatever its stack held for a
// size when the drawable is gone by then (destroyed with the target): a
// buffer of gigabytes to clear, seconds or worse, with a stop waiting behind
// it. So the server is held while we see that the drawable is there and the
// driver makes it current; nobody can destroy it in between. Two round
// trips: at start, and on someone else's window after each present. The
// drawable is a child of the target, ours until the end: not there, the
// target has gone with it, whether or not its DestroyNotify was asked for.
bool MakeCurrentWhileThere(X11Display::State& x, Window drawable, GLXContext context) {
  XGrabServer(x.dpy);
  Window root = 0;
  int left = 0;
  int top = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  const bool there =
      XGetGeometry(x.dpy, drawable, &root, &left, &top, &width, &height, &border, &depth) != 0;
  const bool current = there && glXMakeCurrent(x.dpy, drawable, context) == True;
  XUngrabServer(x.dpy);
  XFlush(x.dpy);
  if (!there) x.gone = true;
  return current;
}

// The largest drawable the driver draws into, by its own account, learned
// on a 1 x 1 window made for the purpose (the driver keeps a drawable's size
// from its first use, so the drawing window is not it).
void LearnLimits(X11Display::State& x, GLXContext context) {
  const Window probe = x11::MakeDrawable(x);
  const bool current = MakeCurrentWhileThere(x, probe, context);
  GLint viewport[2] = {0, 0};
  GLint renderbuffer = 0;
  if (current) {
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glXMakeCurrent(x.dpy, None, nullptr);
  }
  XDestroyWindow(x.dpy, probe);
  const GLint side = renderbuffer > 0 ? renderbuffer : viewport[0];
  if (viewport[0] > 0 && viewport[1] > 0) {
    x.maxWidth = std::min(viewport[0], side);
    x.maxHeight = std::min(viewport[1], side);
  }
}

// One GLX context drawing into the display's drawing window. Surfaces must
// go before their display (the window loop destroys the view first).
class GlxSurface final : public GLSurface {
 public:
  GlxSurface(X11Display::State& x, GLXContext context)
      : _x(x), _context(context), _width(x.drawWidth), _height(x.drawHeight) {}
  ~GlxSurface() override {
    x11::InGlLibrary gl;
    if (glXGetCurrentContext() == _context) glXMakeCurrent(_x.dpy, None, nullptr);
    glXDestroyContext(_x.dpy, _context);
  }

  // The view makes its context current before each frame; when it already
  // is, that costs no trip through the GL dispatch and the driver.
  bool makeCurrent() override {
    if (_x.gone || _x.lost) return false;
    x11::InGlLibrary gl;
    if (glXGetCurrentContext() == _context && glXGetCurrentDrawable() == _x.drawable) return true;
    return MakeCurrentWhileThere(_x, _x.drawable, _context);
  }
  // The window system sizes the window; GLX drawables follow it by themselves.
  void resize(int widthPixels, int heightPixels) override {
    _width = widthPixels;
    _height = heightPixels;
    if (glXGetCurrentContext() == _context) rebind();
  }
  void present() override {
    if (_x.gone || _x.lost) return;
    x11::InGlLibrary gl;
    if (_x.doubleBuffered) {
      glXSwapBuffers(_x.dpy, _x.drawable);
    } else {
      glFlush();
    }
    rebind();
  }
  Result<void> readRows(int top, int rows, RgbaImage& out) override;
  [[nodiscard]] int pixelWidth() const override { return _width; }
  [[nodiscard]] int pixelHeight() const override { return _height; }

 private:
  // After a present, or a resize, the driver asks for the drawable's size
  // again at its next use (the next frame's first draw), by when the owner
  // of a window not ours may have destroyed it. Bound afresh with the server
  // held, the driver asks now, while the drawable is sure to be there, and
  // not again until the next present or resize; a drawable found gone is
  // left unbound, and the frames until its DestroyNotify draw nothing.
  void rebind() {
    if (_x.own || _x.gone || _x.lost) return;
    x11::InGlLibrary gl;
    glXMakeCurrent(_x.dpy, None, nullptr);
    MakeCurrentWhileThere(_x, _x.drawable, _context);
  }

  X11Display::State& _x;
  GLXContext _context;
  int _width;
  int _height;
};

Result<void> GlxSurface::readRows(int top, int rows, RgbaImage& out) {
  x11::InGlLibrary gl;
  if (_width < 1 || _height < 1 || !makeCurrent()) {
    return Error("cannot make the GLX context current on the window to read it back");
  }
  return ReadWindowRows(_x.doubleBuffered ? GL_BACK : GL_FRONT, _width, _height, top, rows, out);
}

}  // namespace

// A foreign window's visual is not ours to choose.
GLXFBConfig x11::ConfigForVisual(Display* dpy, int screen, VisualID visual, bool& doubleBuffered) {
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

// Depth 24: a 32-bit visual would let a compositor blend the cloth with the desktop.
GLXFBConfig x11::ConfigForOwnWindow(Display* dpy, int screen) {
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

namespace {

bool Fits(const XVisualInfo& info, const X11Visual& wanted, VisualID screenDefault) {
  switch (wanted.kind) {
    case X11Visual::Kind::kDefault:
      return info.visualid == screenDefault;
    case X11Visual::Kind::kId:
      return info.visualid == wanted.id;
    case X11Visual::Kind::kClass:
      return ((wanted.classes >> info.c_class) & 1u) != 0 &&
             (wanted.depth == 0 || info.depth == wanted.depth);
    default:
      return true;
  }
}

// How much a fitting config is wanted: double-buffered first, and for
// "best" the visual's depth before that.
int Rank(const XVisualInfo& info, const X11Visual& wanted, bool doubleBuffered) {
  const int depth = wanted.kind == X11Visual::Kind::kBest ? info.depth : 0;
  return depth * 2 + (doubleBuffered ? 1 : 0);
}

}  // namespace

GLXFBConfig x11::ConfigForChosenVisual(Display* dpy, int screen, const X11Visual& wanted,
                                       bool& doubleBuffered) {
  const VisualID screenDefault = XVisualIDFromVisual(DefaultVisual(dpy, screen));
  int count = 0;
  GLXFBConfig* all = glXGetFBConfigs(dpy, screen, &count);
  GLXFBConfig best = nullptr;
  int bestRank = -1;
  for (int i = 0; i < count; ++i) {
    if (!(ConfigAttrib(dpy, all[i], GLX_RENDER_TYPE) & GLX_RGBA_BIT)) continue;
    if (!(ConfigAttrib(dpy, all[i], GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT)) continue;
    XVisualInfo* info = glXGetVisualFromFBConfig(dpy, all[i]);
    if (info == nullptr) continue;
    const bool db = ConfigAttrib(dpy, all[i], GLX_DOUBLEBUFFER) != 0;
    if (Fits(*info, wanted, screenDefault) && Rank(*info, wanted, db) > bestRank) {
      best = all[i];
      bestRank = Rank(*info, wanted, db);
      doubleBuffered = db;
    }
    XFree(info);
  }
  if (all != nullptr) XFree(all);
  return best;
}

Result<std::unique_ptr<GLSurface>> X11Display::createSurface() {
  if (_x->lost) return x11::Lost(_x->dpy);
  x11::InGlLibrary gl;
  x11::ErrorTrap trap(_x->dpy);
  GLXContext context = glXCreateNewContext(_x->dpy, _x->config, GLX_RGBA_TYPE, nullptr, True);
  if (context == nullptr) {
    // The round trip brings the request's error; a lost connection ends the
    // process here, saying so.
    const std::string refused = trap.firstError();
    if (_x->lost) return x11::Lost(_x->dpy);
    return Error("cannot create an OpenGL context on display " + x11::DisplayName(_x->dpy) + ": " +
                 (refused.empty() ? "glXCreateNewContext gave none" : refused));
  }
  if (_x->drawable == 0) {
    LearnLimits(*_x, context);
    _x->drawable = x11::MakeDrawable(*_x);
    x11::FitDrawable(*_x);
  }
  return std::make_unique<GlxSurface>(*_x, context);
}
