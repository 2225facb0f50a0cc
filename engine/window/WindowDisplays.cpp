#include "engine/window/WindowDisplays.h"

#include <algorithm>
#include <chrono>

#include "engine/driver/DriverSettings.h"
#include "engine/options/Options.h"
#include "engine/process/Report.h"
#include "engine/process/ResourceLimits.h"
#include "platform/display/wayland/WaylandDisplay.h"
#include "platform/display/x11/X11Display.h"

namespace {

// Once the backend knows what it draws: the driver's threads for that, then
// the run fitted to the process's limits at that size.
BeforeDriverLoads PrepareDriver(const Options& options) {
  const std::chrono::microseconds interval = options.delay.value_or(kSaversInterval);
  return [interval](int width, int height, int surfaces) -> Result<void> {
    const long long pixels = static_cast<long long>(width) * height * std::max(surfaces, 1);
    SetDriverThreads(pixels, interval);
    FitDriverThreads(1);
    // A window's drawable, and the image its present sends from.
    return FitAddressSpace({.width = width,
                            .height = height,
                            .surfaces = std::max(surfaces, 1),
                            .frameBuffers = 2,
                            .engineThreads = 1});
  };
}

Placement PlacementOf(RunMode mode) {
  if (mode == RunMode::Root) return Placement::kScreenSaver;
  if (mode == RunMode::Wallpaper) return Placement::kBackground;
  return mode == RunMode::WindowId ? Placement::kExistingWindow : Placement::kOwnWindow;
}

X11Target X11TargetFor(const Options& options) {
  X11Target target;
  target.width = options.width;
  target.height = options.height;
  target.fullscreen = options.fullscreen;
  target.sizeGiven = options.sizeGiven;
  target.place = options.place;
  target.visual = options.visual;
  target.windowId = options.windowId;
  target.beforeDriverLoads = PrepareDriver(options);
  target.report = ReportError;
  target.missingWindowQuits = options.underXScreenSaver;
  target.placement = PlacementOf(options.mode);
  return target;
}

// --root on Wayland is the screen saver's layer on every output, --wallpaper
// the background layer of every output or of the one a host names.
WaylandTarget WaylandTargetFor(const Options& options) {
  WaylandTarget target;
  target.width = options.width;
  target.height = options.height;
  target.fullscreen = options.fullscreen;
  target.beforeDriverLoads = PrepareDriver(options);
  target.placement = PlacementOf(options.mode);
  target.onlyOutput = options.onlyOutput;
  return target;
}

template <typename Display>
Result<std::unique_ptr<WindowDisplay>> AsWindowDisplay(Result<std::unique_ptr<Display>> opened) {
  if (!opened) return opened.error();
  return std::unique_ptr<WindowDisplay>(std::move(*opened));
}

}  // namespace

Result<std::unique_ptr<WindowDisplay>> OpenWindowDisplay(const Options& options) {
  return options.backend == Backend::Wayland
             ? AsWindowDisplay(WaylandDisplay::open(WaylandTargetFor(options)))
             : AsWindowDisplay(X11Display::open(
                   X11TargetFor(options),
                   options.displayName.empty() ? nullptr : options.displayName.c_str()));
}
