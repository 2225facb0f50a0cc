#include "platform/framework/views/NSOpenGLView.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/framework/foundation/Result.h"

NSOpenGLContext::NSOpenGLContext(std::unique_ptr<GLSurface> surface)
    : _surface(std::move(surface)) {}

NSOpenGLContext::~NSOpenGLContext() = default;

void NSOpenGLContext::makeCurrentContext() { _surface->makeCurrent(); }

void NSOpenGLContext::flushBuffer() { _surface->present(); }

GLSurface& NSOpenGLContext::surface() const { return *_surface; }

NSOpenGLView::~NSOpenGLView() = default;

NSOpenGLView* NSOpenGLView::initWithFrame(NSRect frame, NSOpenGLPixelFormat* /*format*/) {
  NSView::initWithFrame(frame);
  GLBackend* backend = CurrentGLBackend();
  if (backend == nullptr) {
    return nullptr;
  }
  try {
    // The initialiser can only say null; a host that wants the reason
    // hears it from the backend (the engine's does).
    Result<std::unique_ptr<GLSurface>> surface = backend->createSurface();
    if (!surface || *surface == nullptr) {
      return nullptr;
    }
    _context = std::make_unique<NSOpenGLContext>(std::move(*surface));
  } catch (const std::exception&) {
    return nullptr;
  }
  return this;
}

NSOpenGLContext* NSOpenGLView::openGLContext() const { return _context.get(); }

namespace {
// Far beyond any screen; keeps the conversion to int defined for any input.
constexpr double kMaxPixels = 1 << 15;

// Points to whole pixels, truncated like the viewport; a drawable is never
// empty, and a negative or NaN size gives the smallest one.
int PixelsOf(float points, float scale) {
  const double pixels = static_cast<double>(points) * scale;
  if (!(pixels >= 1)) {
    return 1;
  }
  return static_cast<int>(std::min(pixels, kMaxPixels));
}
}  // namespace

void NSOpenGLView::update() {
  if (_context == nullptr) {
    return;
  }
  const NSSize size = bounds().size;
  const float scale = backingScaleFactor();
  _context->surface().resize(PixelsOf(size.width, scale), PixelsOf(size.height, scale));
  _context->makeCurrentContext();
}

void NSOpenGLView::reshape() {}
