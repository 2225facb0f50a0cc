// Headless OpenGL with no display server: EGL on Mesa, each surface its own
// compatibility-profile context drawing into an offscreen pbuffer (8-bit RGBA,
// no depth). The engine's headless mode installs it; tests draw through it.
#pragma once

#include <memory>

#include "platform/display/GLBackend.h"

class HeadlessDisplay final : public DisplayBackend {
 public:
  // Opens nothing yet: EGL is initialised by the first createSurface().
  HeadlessDisplay();
  // The display is meant to outlive its surfaces. The EGL display is
  // terminated once this object and every surface it made are gone. Keep one
  // display at a time per process: Mesa hands every caller the same EGL
  // display, so ending one ends the surfaces of another (their makeCurrent
  // then fails), unless EGL tracks display references.
  ~HeadlessDisplay() override;

  // A new context with a 1 x 1 pbuffer, not yet current; an error when EGL, the
  // surfaceless (or device) platform, desktop OpenGL or a fitting config is
  // missing, saying which (and naming EGL's error code).
  Result<std::unique_ptr<GLSurface>> createSurface() override;

  // Shared by the display and its surfaces; defined in the .cpp.
  struct Connection;

 private:
  std::shared_ptr<Connection> _connection;
};
