/*
 * Keeps the GL viewport and scissor box in step with the view's geometry and passes drawing up to
 * the superview. update and reshape take the same lock around their work; drawRect takes none.
 * reshape does nothing until there is a context.
 */
#include "host/BrisaltoOpenGLView.h"

#include <cmath>

#include "render/GL.h"

namespace {
// Far outside any window; keeps the conversion defined for absurd input.
constexpr double kLimit = 1 << 30;

// Widened to double, floored, then truncated to an int.
GLint Floor(float value) {
  const double floored = std::floor(static_cast<double>(value));
  // fmax prefers the other operand to a NaN, so without this test a NaN would come out as -kLimit.
  if (std::isnan(floored)) {
    return 0;
  }
  return static_cast<GLint>(std::fmin(std::fmax(floored, -kLimit), kLimit));
}
}  // namespace

BrisaltoOpenGLView* BrisaltoOpenGLView::initWithFrame(NSRect frame,
                                                      NSOpenGLPixelFormat* format) noexcept {
  return static_cast<BrisaltoOpenGLView*>(NSOpenGLView::initWithFrame(frame, format));
}

BrisaltoOpenGLView::~BrisaltoOpenGLView() = default;

void BrisaltoOpenGLView::update() noexcept {
  lock();
  NSOpenGLView::update();
  unlock();
}

void BrisaltoOpenGLView::reshape() noexcept {
  if (openGLContext() == nullptr) {
    return;
  }
  const NSRect b = bounds();
  const NSRect v = visibleRect();
  lock();
  makeCurrent();
  // The viewport spans the full bounds, shifted so that the visible corner lands at 0, 0: a
  // visible origin of 20, 10 puts it at -20, -10.
  glViewport(-Floor(v.origin.x), -Floor(v.origin.y), Floor(b.size.width), Floor(b.size.height));
  glScissor(0, 0, Floor(v.size.width), Floor(v.size.height));
  unlock();
}

void BrisaltoOpenGLView::lock() noexcept {
  if (_lock != nullptr) {
    _lock->lock();
  }
}

void BrisaltoOpenGLView::unlock() noexcept {
  if (_lock != nullptr) {
    _lock->unlock();
  }
}

void BrisaltoOpenGLView::drawRect(NSRect rect) noexcept {
  NSView* view = superview();
  if (view == nullptr) {
    return;
  }
  view->lockFocus();
  view->drawRect(rect);
  view->unlockFocus();
}

void BrisaltoOpenGLView::makeCurrent() noexcept {
  if (NSOpenGLContext* context = openGLContext()) {
    context->makeCurrentContext();
  }
}
