// A current OpenGL context for tests: Mesa through the headless EGL display,
// on a pbuffer of the given size. A test or fixture holds one and starts
// with ASSERT_TRUE(gl.Ready()); there is no skip when EGL is missing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/display/RgbaImage.h"
#include "platform/display/headless/HeadlessBackend.h"
#include "platform/framework/views/GLBackend.h"

class GLTestContext {
 public:
  // Creates the surface, sizes it and makes it current.
  explicit GLTestContext(int width = 64, int height = 64);
  GLTestContext(const GLTestContext&) = delete;
  GLTestContext& operator=(const GLTestContext&) = delete;
  ~GLTestContext();

  // Success, or why no current context could be had.
  [[nodiscard]] testing::AssertionResult Ready() const;
  // The surface; only valid after Ready() succeeded.
  [[nodiscard]] GLSurface& surface() const { return *_surface; }
  [[nodiscard]] HeadlessBackend& display() { return _display; }
  // The frame drawn so far, top row first (empty on failure).
  [[nodiscard]] RgbaImage ReadFrame() const;

 private:
  HeadlessBackend _display;  // declared first: outlives the surface
  std::unique_ptr<GLSurface> _surface;
  std::string _error;
};
