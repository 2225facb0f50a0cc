/*
 * Opens the window display the options ask for, Wayland or X11, and returns it behind the common
 * WindowDisplay type. The options are first translated into the chosen backend's target, which
 * also carries a hook for the backend to call before the GL driver loads. The hook finds the
 * options through gOpening, which is set just for the length of the open call. That pointer is
 * shared and unguarded, so two threads must not open displays at once.
 */
#include "engine/WindowDisplays.h"

#include "engine/DisplayEnvironment.h"
#include "engine/DriverSettings.h"
#include "engine/Options.h"
#include "engine/Report.h"
#include "engine/ResourceLimits.h"
#include "platform/display/wayland/WaylandDisplay.h"
#include "platform/display/x11/X11Display.h"

namespace {

// The options of the display being opened, for the backends' call before
// the driver loads (a plain function, which can carry no state).
const Options* gOpening = nullptr;

// The driver's settings for the size drawn, within the process limit.
void PrepareDriver(int width, int height, int surfaces) {
  if (gOpening != nullptr)
    ChooseDriverSettings(DriverTargetFor(*gOpening, width, height, surfaces));
  // Runs even with no options at hand, and last, so that the limit applies to the settings just
  // chosen.
  FitDriverThreads(1);
}

// X11's hook passes no surface count; its one window counts as one surface.
void PrepareX11Driver(int width, int height) { PrepareDriver(width, height, 1); }

X11Visual::Kind VisualKind(VisualChoice::Kind kind) {
  switch (kind) {
    case VisualChoice::Kind::Default:
      return X11Visual::Kind::kDefault;
    case VisualChoice::Kind::Best:
      return X11Visual::Kind::kBest;
    case VisualChoice::Kind::Class:
      return X11Visual::Kind::kClass;
    case VisualChoice::Kind::Id:
      return X11Visual::Kind::kId;
    case VisualChoice::Kind::Usual:
      break;
  }
  // Usual lands here, as would a value outside the enumeration.
  return X11Visual::Kind::kUsual;
}

X11Visual VisualFor(const VisualChoice& choice) {
  return X11Visual{VisualKind(choice.kind), choice.classes, choice.depth, choice.id,
                   choice.spelled};
}

X11Target X11TargetFor(const Options& options) {
  X11Target target;
  target.width = options.width;
  target.height = options.height;
  target.fullscreen = options.fullscreen;
  target.visual = VisualFor(options.visual);
  target.windowId = options.windowId;
  target.beforeDriverLoads = PrepareX11Driver;
  target.report = ReportError;
  const char* saverWindow = ReadEnvironment().xscreensaverWindow;
  // A variable that is set but empty counts the same as one that is not set.
  target.missingWindowQuits = saverWindow != nullptr && saverWindow[0] != '\0';
  if (options.mode == RunMode::Root) target.kind = X11Target::Kind::kRoot;
  if (options.mode == RunMode::WindowId) target.kind = X11Target::Kind::kExistingWindow;
  return target;
}

// --root on Wayland is the screen saver's layer on every output.
WaylandTarget WaylandTargetFor(const Options& options) {
  WaylandTarget target;
  target.width = options.width;
  target.height = options.height;
  target.fullscreen = options.fullscreen;
  target.beforeDriverLoads = PrepareDriver;
  if (options.mode == RunMode::Root) target.kind = WaylandTarget::Kind::kScreenSaver;
  return target;
}

// The backends' results are unrelated types; this moves ownership to a base pointer, or passes the
// error on, so that both arms of the conditional in OpenWindowDisplay have one type.
template <typename Display>
Result<std::unique_ptr<WindowDisplay>> AsWindowDisplay(Result<std::unique_ptr<Display>> opened) {
  if (!opened) return opened.error();
  return std::unique_ptr<WindowDisplay>(std::move(*opened));
}

}  // namespace

Result<std::unique_ptr<WindowDisplay>> OpenWindowDisplay(const Options& options) {
  gOpening = &options;
  Result<std::unique_ptr<WindowDisplay>> opened =
      options.backend == Backend::Wayland
          ? AsWindowDisplay(WaylandDisplay::open(WaylandTargetFor(options)))
          : AsWindowDisplay(X11Display::open(
                X11TargetFor(options),
                options.displayName.empty() ? nullptr : options.displayName.c_str()));
  // The options belong to the caller, so the pointer is dropped on success and on error alike,
  // before it can dangle.
  gOpening = nullptr;
  return opened;
}
