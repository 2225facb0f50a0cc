// A view that owns an OpenGL context from the installed display backend
// (platform/GLBackend.h). The window system calls update when the context
// must follow the view (its size changed), reshape after the view's size or
// position changed, and drawRect when it wants the view drawn.
#pragma once

#include <memory>

#include "platform/framework/views/GLBackend.h"
#include "platform/framework/views/NSView.h"

// Pixel formats are not chosen here: null means the platform's default.
class NSOpenGLPixelFormat;

class NSOpenGLContext {
 public:
  explicit NSOpenGLContext(std::unique_ptr<GLSurface> surface);
  NSOpenGLContext(const NSOpenGLContext&) = delete;
  NSOpenGLContext& operator=(const NSOpenGLContext&) = delete;
  ~NSOpenGLContext();

  void makeCurrentContext();
  // Presents the frame the module flushed (see GLSurface::present).
  void flushBuffer();
  [[nodiscard]] GLSurface& surface() const;

 private:
  std::unique_ptr<GLSurface> _surface;
};

class NSOpenGLView : public NSView {
 public:
  // Returns this, or null when the backend gives no context (or none is installed).
  virtual NSOpenGLView* initWithFrame(NSRect frame, NSOpenGLPixelFormat* format);
  ~NSOpenGLView() override;

  [[nodiscard]] NSOpenGLContext* openGLContext() const;
  // The context's drawable takes the view's bounds in pixels.
  virtual void update();
  // The base class does nothing here.
  virtual void reshape();

 private:
  std::unique_ptr<NSOpenGLContext> _context;
};
