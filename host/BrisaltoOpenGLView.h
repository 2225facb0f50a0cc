// The module's GL drawing surface: the saver view's only subview, owning the
// OpenGL context the cloth is drawn into. The window system calls update,
// reshape and drawRect; drawing is handed to the superview, the saver view.
#pragma once

#include <memory>

#include "platform/framework/foundation/NSLock.h"
#include "platform/framework/views/NSOpenGLView.h"

class [[gnu::visibility("default")]] BrisaltoOpenGLView : public NSOpenGLView {
 public:
  // The base's result: this, or null when there is no context to be had.
  BrisaltoOpenGLView* initWithFrame(NSRect frame, NSOpenGLPixelFormat * format) noexcept override;
  ~BrisaltoOpenGLView() override;

  // The base's update, under the lock.
  void update() noexcept override;
  // Viewport and scissor box from the bounds and the visible rectangle, under
  // the lock. Not called from update: the lock is not recursive.
  void reshape() noexcept override;
  void lock() noexcept;
  void unlock() noexcept;
  // Hands the drawing to the superview with its focus locked; draws nothing
  // of its own, and nothing at all without a superview.
  void drawRect(NSRect rect) noexcept override;

 private:
  void makeCurrent() noexcept;

  // Keeps update and reshape from interleaving; taken by nothing else.
  std::unique_ptr<NSLock> _lock = std::make_unique<NSLock>();
};
