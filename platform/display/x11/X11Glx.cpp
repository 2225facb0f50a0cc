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
#include <optional>
#include <string>
#include <vector>

#include "platform/display/RgbaImage.h"
#include "platform/display/StartDeadline.h"
#include "platform/display/WindowReadBack.h"
#include "platform/display/x11/X11State.h"

namespace {

int ConfigAttrib(Display* dpy, GLXFBConfig config, int attribute) {
  int value = 0;
  glXGetFBConfigAttrib(dpy, config, attribute, &value);
  return value;
}

// The driver asks the server for its drawable's size as a context is made
// current on it and at the first draw after each present, and Mesa's
// software path (22.x) takes whatever its stack held for a size when the
// drawable is gone by then: a buffer of gigabytes to clear, or a crash in
// its drawing code. A window of someone else's (and the drawing child with
// it) may be destroyed at any moment, so there GL draws into a pixmap of
// ours, which nobody else destroys, and a present copies it onto the
// drawing child: a copy onto a window gone is an X error, ignored. Our own
// window is ours until the end, and drawn into directly.
struct Canvas {
  Pixmap pixmap = 0;
  GLXPixmap drawable = 0;
  int width = 0;
  int height = 0;
};

Canvas MakeCanvas(const X11Backend::State& x, int width, int height) {
  Canvas canvas{.width = width, .height = height};
  // On the root, which outlives any window: made for a window gone, it still is.
  canvas.pixmap = XCreatePixmap(x.dpy, RootWindow(x.dpy, x.screen), static_cast<unsigned>(width),
                                static_cast<unsigned>(height), static_cast<unsigned>(x.depth));
  canvas.drawable = glXCreatePixmap(x.dpy, x.config, canvas.pixmap, nullptr);
  return canvas;
}

void FreeCanvas(const X11Backend::State& x, Canvas& canvas) {
  if (canvas.drawable != 0) glXDestroyPixmap(x.dpy, canvas.drawable);
  if (canvas.pixmap != 0) XFreePixmap(x.dpy, canvas.pixmap);
  canvas = {};
}

// The largest drawable the driver draws into, by its own account, learned
// on a 1 x 1 drawable made for the purpose (the driver keeps a drawable's
// size from its first use, so the drawing window is not it).
void LearnLimits(X11Backend::State& x, GLXContext context) {
  Canvas canvas = x.own ? Canvas{} : MakeCanvas(x, 1, 1);
  const GLXDrawable probe = x.own ? x11::MakeDrawable(x) : canvas.drawable;
  const bool current = glXMakeCurrent(x.dpy, probe, context) == True;
  GLint viewport[2] = {0, 0};
  GLint renderbuffer = 0;
  if (current) {
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glXMakeCurrent(x.dpy, None, nullptr);
  }
  if (x.own) XDestroyWindow(x.dpy, probe);
  FreeCanvas(x, canvas);
  const GLint side = renderbuffer > 0 ? renderbuffer : viewport[0];
  if (viewport[0] > 0 && viewport[1] > 0) {
    x.maxWidth = std::min(viewport[0], side);
    x.maxHeight = std::min(viewport[1], side);
  }
}

// One GLX context drawing into the display's drawing window, or into the
// canvas copied onto it. Surfaces must go before their display (the window
// loop destroys the view first).
class GlxSurface final : public GLSurface {
 public:
  GlxSurface(X11Backend::State& x, GLXContext context)
      : _x(x), _context(context), _width(x.drawWidth), _height(x.drawHeight) {
    if (_x.own) return;
    _canvas = MakeCanvas(_x, _x.drawWidth, _x.drawHeight);
    XGCValues values{};
    values.graphics_exposures = False;  // no NoExpose event for every copy
    _copy = XCreateGC(_x.dpy, _canvas.pixmap, GCGraphicsExposures, &values);
  }
  ~GlxSurface() override {
    if (_x.lost) return;  // the server is asked nothing more
    if (glXGetCurrentContext() == _context) glXMakeCurrent(_x.dpy, None, nullptr);
    glXDestroyContext(_x.dpy, _context);
    FreeCanvas(_x, _canvas);
    if (_copy != nullptr) XFreeGC(_x.dpy, _copy);
  }

  // The view makes its context current before each frame; when it already
  // is, that costs no trip through the GL dispatch and the driver.
  bool makeCurrent() override {
    if (_x.gone || _x.lost) return false;
    if (glXGetCurrentContext() == _context && glXGetCurrentDrawable() == target()) return true;
    const start_deadline::Wait wait;
    if (!start_deadline::Starting()) return glXMakeCurrent(_x.dpy, target(), _context) == True;
    // The driver sets a drawable up (its shared memory with the server
    // among it) at its first draw and flush: one now, so that happens under
    // the start's deadline rather than in the module's first frame.
    const x11::GlLibraryStart gl(_x.dpy);
    if (glXMakeCurrent(_x.dpy, target(), _context) != True) return false;
    glClear(GL_COLOR_BUFFER_BIT);
    glFlush();
    return true;
  }
  // The window system sizes the window, and GLX drawables follow it by
  // themselves; the canvas is made anew at the drawing window's new size.
  void resize(int widthPixels, int heightPixels) override {
    _width = widthPixels;
    _height = heightPixels;
    if (_x.own || _x.lost) return;
    if (_canvas.width == _x.drawWidth && _canvas.height == _x.drawHeight) return;
    const bool current = glXGetCurrentContext() == _context;
    if (current) {
      glFinish();  // the driver's threads draw into the old one until done
      glXMakeCurrent(_x.dpy, None, nullptr);
    }
    FreeCanvas(_x, _canvas);
    _canvas = MakeCanvas(_x, _x.drawWidth, _x.drawHeight);
    if (current) glXMakeCurrent(_x.dpy, _canvas.drawable, _context);
  }
  void present() override {
    if (_x.gone || _x.lost) return;
    {
      const start_deadline::Wait wait;
      std::optional<x11::GlLibraryStart> gl;
      if (start_deadline::Starting()) gl.emplace(_x.dpy);
      // On the canvas the swap does nothing (a pixmap has one buffer) but
      // mark the frame, as tools that count presents see them; the flush
      // puts it into the pixmap.
      glXSwapBuffers(_x.dpy, target());
      if (!_x.doubleBuffered) glFlush();
      if (!_x.own) {
        XCopyArea(_x.dpy, _canvas.pixmap, _x.drawable, _copy, 0, 0,
                  static_cast<unsigned>(_canvas.width), static_cast<unsigned>(_canvas.height), 0,
                  0);
        XFlush(_x.dpy);
      }
    }
    start_deadline::End();
  }
  Result<void> readRows(int top, int rows, RgbaImage& out) override;
  [[nodiscard]] int pixelWidth() const override { return _width; }
  [[nodiscard]] int pixelHeight() const override { return _height; }

 private:
  [[nodiscard]] GLXDrawable target() const { return _x.own ? _x.drawable : _canvas.drawable; }

  X11Backend::State& _x;
  GLXContext _context;
  Canvas _canvas;
  GC _copy = nullptr;
  int _width;
  int _height;
};

Result<void> GlxSurface::readRows(int top, int rows, RgbaImage& out) {
  if (_width < 1 || _height < 1 || !makeCurrent()) {
    return Error("cannot make the GLX context current on the window to read it back");
  }
  return ReadWindowRows(_x.doubleBuffered ? GL_BACK : GL_FRONT, _width, _height, top, rows, out);
}

}  // namespace

// A foreign window's pixels are not ours to choose: a single-buffered RGBA
// pixmap config of a visual with the window's depth and channels, so that
// its pixels copy straight onto the window.
GLXFBConfig x11::ConfigForCanvas(Display* dpy, int screen, const Visual* visual, int depth) {
  int count = 0;
  GLXFBConfig* all = glXGetFBConfigs(dpy, screen, &count);
  GLXFBConfig found = nullptr;
  for (int i = 0; i < count && found == nullptr; ++i) {
    if (!(ConfigAttrib(dpy, all[i], GLX_RENDER_TYPE) & GLX_RGBA_BIT)) continue;
    if (!(ConfigAttrib(dpy, all[i], GLX_DRAWABLE_TYPE) & GLX_PIXMAP_BIT)) continue;
    if (ConfigAttrib(dpy, all[i], GLX_DOUBLEBUFFER) != 0) continue;
    XVisualInfo* info = glXGetVisualFromFBConfig(dpy, all[i]);
    if (info == nullptr) continue;
    if (info->depth == depth && info->red_mask == visual->red_mask &&
        info->green_mask == visual->green_mask && info->blue_mask == visual->blue_mask) {
      found = all[i];
    }
    XFree(info);
  }
  if (all != nullptr) XFree(all);
  return found;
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

Result<std::unique_ptr<GLSurface>> X11Backend::createSurface() {
  if (_x->lost) return x11::Lost(_x->dpy);
  const start_deadline::Wait wait;
  const x11::GlLibraryStart gl(_x->dpy);
  x11::ErrorTrap trap(_x->dpy);
  GLXContext context = glXCreateNewContext(_x->dpy, _x->config, GLX_RGBA_TYPE, nullptr, True);
  if (context == nullptr) {
    // The round trip brings the request's error.
    const std::string refused = trap.firstError();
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
