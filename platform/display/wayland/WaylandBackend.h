// The display backend on a Wayland compositor: EGL contexts drawing into an
// xdg-shell window of our own (optionally full screen), or as the screen
// saver into one layer-shell overlay surface per output, or as a wallpaper
// into one background layer surface per output. The engine's window
// loop opens it, creates a view per target it announces, and draws a target
// only when the compositor has asked for its next frame.
#pragma once

#include <memory>
#include "platform/display/Backend.h"
#include "platform/display/Placement.h"
#include "platform/display/wayland/WaylandOptions.h"

// Where the frames go.
struct WaylandTarget {
  Placement placement = Placement::kOwnWindow;  // not kExistingWindow
  bool fullscreen = false;                      // kOwnWindow: ask to cover an output
  WaylandOptions options;
  int width = 1280;  // kOwnWindow's size in surface units until the compositor chooses
  int height = 720;
  // Called once after connecting (one surface per output for the screen
  // saver).
  BeforeDriverLoads beforeDriverLoads;
};

namespace wayland {
struct State;
}

class WaylandBackend final : public Backend {
 public:
  // Connects to displayName (null: $WAYLAND_DISPLAY, else wayland-0),
  // checks the compositor has what target needs and creates its surfaces;
  // an error naming what is missing when it cannot.
  static Result<std::unique_ptr<WaylandBackend>> open(const WaylandTarget& target,
                                                      const char* displayName = nullptr);
  ~WaylandBackend() override;

  // A context and window surface on the selected target; an error when
  // there is none, or it has a surface already.
  Result<std::unique_ptr<GLSurface>> createSurface() override;

  void selectTarget(TargetId target) override;
  [[nodiscard]] bool wantsFrame(TargetId target) const override;
  void waitForEvents(const timespec* timeout, int wakeFd) override;
  Result<void> pumpEvents(WindowEvents& events) override;

 private:
  explicit WaylandBackend(std::unique_ptr<wayland::State> state);
  void deliver(WindowEvents& events);

  std::unique_ptr<wayland::State> _state;
};
