/*
 * Passes window events on to a saver view's direct OpenGL subviews, in the order they were added;
 * views nested deeper are not reached.
 */
#include "platform/framework/views/WindowSystem.h"

#include "platform/framework/views/NSOpenGLView.h"
#include "platform/framework/views/ScreenSaverView.h"

namespace {

template <class Visit>
void ForEachOpenGLSubview(const ScreenSaverView& view, Visit visit) {
  for (const std::unique_ptr<NSView>& subview : view.subviews()) {
    if (auto* glView = dynamic_cast<NSOpenGLView*>(subview.get())) {
      visit(*glView);
    }
  }
}

}  // namespace

void WindowSizeChanged(ScreenSaverView& view, NSSize size, float scale) {
  view.setBackingScaleFactor(scale);
  // The saver view is resized before the loop because update reads each subview's bounds and scale
  // to size its drawable, so an override that lays out subviews must have run by then.
  view.setFrameSize(size);
  ForEachOpenGLSubview(view, [scale](NSOpenGLView& glView) {
    glView.setBackingScaleFactor(scale);
    glView.update();
    glView.reshape();
  });
}

void WindowExposed(ScreenSaverView& view) {
  ForEachOpenGLSubview(view, [](NSOpenGLView& glView) { glView.drawRect(glView.bounds()); });
}

void PresentFrame(ScreenSaverView& view) {
  ForEachOpenGLSubview(view, [](NSOpenGLView& glView) {
    // A view whose initialiser failed has no context and is skipped.
    if (NSOpenGLContext* context = glView.openGLContext()) {
      context->flushBuffer();
    }
  });
}

NSOpenGLView* FirstOpenGLSubview(const ScreenSaverView& view) {
  for (const std::unique_ptr<NSView>& subview : view.subviews()) {
    if (auto* glView = dynamic_cast<NSOpenGLView*>(subview.get())) {
      return glView;
    }
  }
  return nullptr;
}
