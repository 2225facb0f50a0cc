#include "engine/WindowRunner.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "engine/DriverSettings.h"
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

X11Target TargetFor(const Options& options) {
  X11Target target;
  target.width = options.width;
  target.height = options.height;
  target.fullscreen = options.fullscreen;
  target.windowId = options.windowId;
  target.beforeDriverLoads = ApplyDriverDefaults;
  target.report = ReportError;
  if (options.mode == RunMode::Root) target.kind = X11Target::Kind::kRoot;
  if (options.mode == RunMode::WindowId) target.kind = X11Target::Kind::kExistingWindow;
  return target;
}

// --fps: the rate of the last second or so, printed to standard error (the
// text goes to XScreenSaver's log or overlay rather than into the picture),
// and a pacing summary at exit.
class RateMeter {
 public:
  explicit RateMeter(bool enabled) : _enabled(enabled), _since(Clock::now()) {}
  void frameDone(Clock::time_point now) {
    if (!_enabled) return;
    ++_frames;
    const std::chrono::duration<double> elapsed = now - _since;
    if (elapsed.count() < 1.0) return;
    Report("%.1f frames/s", _frames / elapsed.count());
    _frames = 0;
    _since = now;
  }

 private:
  bool _enabled;
  int _frames = 0;
  Clock::time_point _since;
};

struct Loop {
  const Options& options;
  X11Display& display;
  ScreenSaverView& view;
  FrameClock clock;
  RateMeter rate;
  FrameStats stats;
  int frames = 0;
};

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
  PresentFrame(loop.view);
  const auto now = Clock::now();
  loop.clock.frameDone(now);
  loop.clock.setInterval(IntervalFromSeconds(loop.view.animationTimeInterval()), now);
  loop.rate.frameDone(now);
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
  Result<std::unique_ptr<X11Display>> opened = X11Display::open(TargetFor(options), nullptr);
  if (!opened) return Fail(opened.error());
  const std::unique_ptr<X11Display> display = std::move(*opened);
  const ScopedView scoped(host);  // the view goes before the display
  const NSSize size = display->windowSize();
  if (const Result<void> made = host.createView(*display, size, IsPreview(options, size)); !made) {
    return Fail(made.error());
  }
  ScreenSaverView& view = host.view();
  WindowSizeChanged(view, size, kBackingScale);
  const auto interval = IntervalFromSeconds(view.animationTimeInterval());
  Loop loop{options,
            *display,
            view,
            FrameClock(interval, Clock::now()),
            RateMeter(options.fps),
            FrameStats(host.loadStarted())};
  view.startAnimation();
  Run(loop);
  view.stopAnimation();
  if (options.fps) {
    loop.stats.print(stderr);
  }
  return 0;
}
