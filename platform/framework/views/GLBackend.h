// The display backend behind NSOpenGLView: it makes one OpenGL context and
// drawable per surface. The engine picks one backend (headless EGL, or X11)
// and installs it before the module creates any view; views then ask it for
// their surfaces. Every call is made on the engine's one thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/framework/foundation/Result.h"

struct RgbaImage;

// What a window backend calls once it knows what it will draw and before the
// GL driver loads, for the settings the driver reads as it starts: the size
// in pixels of the largest surface and how many are drawn each frame. An
// error ends the backend's opening with it.
using BeforeDriverLoads = std::function<Result<void>(int width, int height, int surfaces)>;

// One OpenGL context (compatibility profile, fixed function available) and
// the drawable it renders to. Destroying it releases both.
class GLSurface {
 public:
  GLSurface() = default;
  GLSurface(const GLSurface&) = delete;
  GLSurface& operator=(const GLSurface&) = delete;
  virtual ~GLSurface() = default;

  // Makes this context current on the calling thread, with its drawable.
  virtual bool makeCurrent() = 0;
  // The drawable follows the view's new size, in pixels (at least 1 x 1).
  virtual void resize(int widthPixels, int heightPixels) = 0;
  // Presents what the module flushed: a buffer swap on a window; nothing
  // on a headless pbuffer, which the engine reads back instead.
  virtual void present() = 0;
  // Waits until the driver has drawn everything asked of it so far, asking
  // giveUp between short waits: false once giveUp said so (the driver then
  // still draws). A driver may draw a large frame long after the calls that
  // asked for it returned, and block a later call until it has; waiting
  // here instead keeps the caller able to stop. Without a way to wait in
  // parts, true at once.
  virtual bool finishDrawing(const std::function<bool()>& giveUp) {
    (void)giveUp;
    return true;
  }
  // Reads rows top to top + rows - 1 of the current drawable back, counted
  // from its top, into out: pixelWidth() x rows RGBA pixels, top row first
  // (call after the frame is drawn, before present). Reading a frame in
  // bands keeps its copy small. An error when it cannot.
  virtual Result<void> readRows(int top, int rows, RgbaImage& out) = 0;
  // The whole drawable.
  Result<void> readPixels(RgbaImage& out) { return readRows(0, pixelHeight(), out); }
  // The whole drawable in the layout the driver holds it in, where that is
  // cheaper to read than readPixels' (out.layout says which); by default
  // as readPixels reads it.
  virtual Result<void> readAsHeld(RgbaImage& out) { return readPixels(out); }
  // Current drawable size in pixels.
  [[nodiscard]] virtual int pixelWidth() const = 0;
  [[nodiscard]] virtual int pixelHeight() const = 0;
};

class GLBackend {
 public:
  GLBackend() = default;
  GLBackend(const GLBackend&) = delete;
  GLBackend& operator=(const GLBackend&) = delete;
  virtual ~GLBackend() = default;

  // A new surface, or why there is none. NSOpenGLView's initialiser can only
  // give null; a host that wants the reason asks the backend itself.
  virtual Result<std::unique_ptr<GLSurface>> createSurface() = 0;
};

// The backend the platform's views draw through; the engine owns it and
// installs it (null uninstalls). Views created with none installed get no
// context, and their initialiser fails.
void SetGLBackend(GLBackend* backend);
GLBackend* CurrentGLBackend();
