// Headless OpenGL with no display server: EGL on Mesa, each surface its own
// compatibility-profile context drawing into an offscreen pbuffer (8-bit RGBA,
// no depth). As a backend it has one target of a fixed size that
// always wants a frame: the engine's frame loop runs it as it runs a window,
// and reads each frame back. Tests and benchmarks draw through it directly.
#pragma once

#include <memory>

#include "platform/display/Backend.h"

// The one target's size, and the hook the engine prepares the driver in.
struct HeadlessTarget {
  int width = 1280;
  int height = 720;
  // Called once by open, before EGL starts.
  BeforeDriverLoads beforeDriverLoads;
};

class HeadlessBackend final : public Backend {
 public:
  // Calls the target's hook, then opens as the constructor does.
  static Result<std::unique_ptr<HeadlessBackend>> open(const HeadlessTarget& target);
  // Opens nothing yet: EGL is initialised by the first createSurface().
  explicit HeadlessBackend(NSSize target = {1, 1});
  // The display is meant to outlive its surfaces. The EGL display is
  // terminated once this object and every surface it made are gone. Keep one
  // display at a time per process: Mesa hands every caller the same EGL
  // display, so ending one ends the surfaces of another (their makeCurrent
  // then fails), unless EGL tracks display references.
  ~HeadlessBackend() override;

  // A new context with a 1 x 1 pbuffer, not yet current; an error when EGL, the
  // surfaceless (or device) platform, desktop OpenGL or a fitting config is
  // missing, saying which (and naming EGL's error code).
  Result<std::unique_ptr<GLSurface>> createSurface() override;

  // One target, drawn at every frame; nothing to wait for but the timeout
  // and wakeFd; the first pump announces the target at its size.
  void selectTarget(TargetId /*target*/) override {}
  [[nodiscard]] bool wantsFrame(TargetId /*target*/) const override { return true; }
  void waitForEvents(const timespec* timeout, int wakeFd) override;
  Result<void> pumpEvents(WindowEvents& events) override;

  // Shared by the display and its surfaces; defined in the .cpp.
  struct Connection;

 private:
  std::shared_ptr<Connection> _connection;
  NSSize _target;
  bool _announced = false;
};
