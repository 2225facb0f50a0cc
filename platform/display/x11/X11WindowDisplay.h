// The X11 backend as the window loop drives it: one target, the X window
// X11Display draws into. X has no frame requests: the target wants a frame
// whenever it can be seen (a window given or the root always), and the pump
// says when our own window is hidden or shown again. The engine's window
// loop opens it for X11 targets.
#pragma once

#include <memory>

#include "platform/display/WindowDisplay.h"
#include "platform/display/x11/X11Display.h"

class X11WindowDisplay final : public WindowDisplay {
 public:
  // Opens the X display (null displayName: $DISPLAY) and prepares target.
  static Result<std::unique_ptr<X11WindowDisplay>> open(const X11Target& target,
                                                        const char* displayName = nullptr);

  Result<std::unique_ptr<GLSurface>> createSurface() override { return _x11->createSurface(); }

  void selectTarget(TargetId /*target*/) override {}
  [[nodiscard]] bool wantsFrame(TargetId /*target*/) const override { return _x11->shown(); }
  void waitForEvents(const timespec* timeout, int wakeFd) override;
  // The first pump announces the window; a lost connection ends the
  // process from inside X11Display, so this never fails.
  Result<void> pumpEvents(WindowEvents& events) override;

 private:
  explicit X11WindowDisplay(std::unique_ptr<X11Display> x11) : _x11(std::move(x11)) {}

  std::unique_ptr<X11Display> _x11;
  bool _announced = false;
  bool _shown = true;  // as the loop was last told
};
