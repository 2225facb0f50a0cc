#include "engine/WindowRunner.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "engine/DriverSettings.h"
#include "engine/FpsOverlay.h"
#include "engine/FrameClock.h"
#include "engine/FrameStats.h"
#include "engine/Options.h"
#include "engine/Report.h"
#include "engine/SaverHost.h"
#include "engine/Signals.h"
#include "platform/display/x11/X11Display.h"
#include "platform/views/ScreenSaverView.h"
#include "platform/views/WindowSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr NSSize kLargestPreview{640, 480};

// Window sizes on X11 are already pixels: one point is one pixel.
constexpr float kBackingScale = 1.0f;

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
  return X11Visual::Kind::kUsual;
}

X11Visual VisualFor(const VisualChoice& choice) {
  return X11Visual{VisualKind(choice.kind), choice.classes, choice.depth, choice.id,
                   choice.spelled};
}

X11Target TargetFor(const Options& options) {
  X11Target target;
  target.width = options.width;
  target.height = options.height;
  target.fullscreen = options.fullscreen;
  target.visual = VisualFor(options.visual);
  target.windowId = options.windowId;
  target.beforeDriverLoads = ApplyDriverDefaults;
  target.report = ReportError;
  if (options.mode == RunMode::Root) target.kind = X11Target::Kind::kRoot;
  if (options.mode == RunMode::WindowId) target.kind = X11Target::Kind::kExistingWindow;
  return target;
}

struct Loop {
  const Options& options;
  X11Display& display;
  ScreenSaverView& view;
  FrameClock clock;
  FrameStats stats;
  std::optional<FpsOverlay> overlay{};  // --fps: the rate on screen
  int frames = 0;
};

// The frame rate over what the view drew, before it is shown.
void DrawOverlay(Loop& loop, bool newFrame) {
  if (!loop.overlay) return;
  if (newFrame) loop.overlay->frameDone(Clock::now());
  loop.overlay->drawOver(loop.view);
}

bool FrameDue(const Loop& loop) { return Clock::now() >= loop.clock.nextDeadline(); }

// The window system's part between frames: sizes, then exposes. A frame due
// now paints the whole window anyway, so an expose then costs no extra draw
// (the first frame's expose among them).
bool HandleEvents(Loop& loop) {
  const X11Events events = loop.display.pumpEvents();
  if (events.quit) return false;
  if (events.sizeChanged) WindowSizeChanged(loop.view, events.size, kBackingScale);
  if (events.exposed && !FrameDue(loop)) {
    WindowExposed(loop.view);
    DrawOverlay(loop, false);
    PresentFrame(loop.view);
  }
  return true;
}

// The host's part: one frame when it is due. False once --frames are done.
bool FrameIfDue(Loop& loop) {
  const auto began = Clock::now();
  if (began < loop.clock.nextDeadline()) return true;
  const auto interval = loop.clock.interval();
  loop.view.animateOneFrame();
  DrawOverlay(loop, true);
  PresentFrame(loop.view);
  const auto now = Clock::now();
  loop.clock.frameDone(now);
  loop.clock.setInterval(PacingInterval(loop.options.delay, loop.view.animationTimeInterval()),
                         now);
  loop.stats.presented(began, now, interval);
  return !loop.options.framesGiven || ++loop.frames < loop.options.frames;
}

// Sleeps on the X connection, the stop pipe and the next deadline together.
void Run(Loop& loop) {
  while (!StopRequested()) {
    loop.display.waitForEvents(TimeUntil(loop.clock.nextDeadline(), Clock::now()), StopSignalFd());
    if (StopRequested() || !HandleEvents(loop) || !FrameIfDue(loop)) return;
  }
}

int Fail(const Error& error) {
  ReportError(error);
  return 1;
}

}  // namespace

bool IsPreview(const Options& options, NSSize windowSize) {
  if (options.preview) return true;
  return options.mode == RunMode::WindowId && windowSize.width <= kLargestPreview.width &&
         windowSize.height <= kLargestPreview.height;
}

int RunWindow(const Options& options, SaverHost& host) {
  const char* displayName = options.displayName.empty() ? nullptr : options.displayName.c_str();
  Result<std::unique_ptr<X11Display>> opened = X11Display::open(TargetFor(options), displayName);
  if (!opened) return Fail(opened.error());
  const std::unique_ptr<X11Display> display = std::move(*opened);
  const ScopedView scoped(host);  // the view goes before the display
  const NSSize size = display->windowSize();
  if (const Result<void> made = host.createView(*display, size, IsPreview(options, size)); !made) {
    return Fail(made.error());
  }
  ScreenSaverView& view = host.view();
  WindowSizeChanged(view, size, kBackingScale);
  const auto interval = PacingInterval(options.delay, view.animationTimeInterval());
  Loop loop{options, *display, view, FrameClock(interval, Clock::now()),
            FrameStats(host.loadStarted())};
  if (options.fps) loop.overlay.emplace(Clock::now());
  view.startAnimation();
  Run(loop);
  view.stopAnimation();
  if (options.fps) {
    loop.stats.print(stderr);
  }
  return 0;
}
