/*
 * Gets a headless surface, sizes it and makes its context current, all in the constructor. If
 * creation or makeCurrent fails, _surface is left null and _error holds the reason, which Ready
 * turns into an assertion failure.
 */
#include "tests/support/GLTestContext.h"

#include <GL/gl.h>

GLTestContext::GLTestContext(int width, int height) {
  Result<std::unique_ptr<GLSurface>> surface = _display.createSurface();
  if (!surface) {
    _error = "no headless OpenGL context: " + surface.error().message();
    return;
  }
  _surface = std::move(*surface);
  _surface->resize(width, height);
  if (!_surface->makeCurrent()) {
    _error = "cannot make the headless OpenGL context current";
    _surface.reset();
    return;
  }
  // Start each test from a clean error state.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

GLTestContext::~GLTestContext() = default;

testing::AssertionResult GLTestContext::Ready() const {
  if (_surface == nullptr) return testing::AssertionFailure() << _error;
  return testing::AssertionSuccess();
}

// Without a surface the image is returned as constructed, and a failed read is not reported.
RgbaImage GLTestContext::ReadFrame() const {
  RgbaImage image;
  if (_surface != nullptr) (void)_surface->readPixels(image);
  return image;
}
