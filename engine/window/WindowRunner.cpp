#include "engine/window/WindowRunner.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "engine/options/Options.h"
#include "engine/overlay/FpsOverlay.h"
#include "engine/process/FrameClock.h"
#include "engine/process/Report.h"
#include "engine/process/Signals.h"
#include "engine/saver/SaverHost.h"
#include "engine/window/FrameStats.h"
#include "engine/window/TargetViews.h"
#include "engine/window/WindowDisplays.h"
#include "platform/views/ScreenSaverView.h"

namespace {

using Clock = std::chrono::steady_clock;

FrameClock::Duration Interval(const Options& options, const TargetViews& views) {
  const ScreenSaverView* view = views.first();
  // Until a view tells its own.
  if (view == nullptr) return options.delay.value_or(kSaversInterval);
  return PacingInterval(options.delay, view->animationTimeInterval());
}

struct Loop {
  const Options& options;
  WindowDisplay& display;
  TargetViews& views;
  FrameClock clock;
  FrameStats stats;
  std::optional<FpsOverlay> overlay{};  // --fps: the rate on screen
  int frames = 0;
};

bool FrameDue(const Loop& loop) { return Clock::now() >= loop.clock.nextDeadline(); }

// A window shown again after a time hidden draws its next frame now and
// paces from there: no frames to catch up, and the time hidden is neither
// late frames in the summary nor a low rate on screen.
void Resume(Loop& loop) {
  const auto now = Clock::now();
  loop.clock.restart(now);
  loop.stats.resumed();
  if (loop.overlay) loop.overlay->restart(now);
}

// The window system's part between frames: targets, sizes, then exposes. A
// frame due now paints the whole window anyway, so an expose then costs no
// extra draw (the first frame's expose among them, and a shown window's).
Result<void> HandleEvents(Loop& loop) {
  if (Result<void> pumped = loop.display.pumpEvents(loop.views); !pumped) return pumped;
  if (loop.views.takeShownAgain()) Resume(loop);
  if (!loop.views.ended()) {
    loop.views.redrawExposed(FrameDue(loop), loop.overlay ? &*loop.overlay : nullptr);
  }
  return {};
}

// The host's part: one frame when it is due and a target wants one. False
// once --frames are done.
bool FrameIfDue(Loop& loop) {
  const auto began = Clock::now();
  if (began < loop.clock.nextDeadline()) return true;
  if (loop.overlay && loop.views.anyWantsFrame()) loop.overlay->frameDone(began);
  if (loop.views.drawFrame(loop.overlay ? &*loop.overlay : nullptr) == 0) return true;
  const auto interval = loop.clock.interval();
  const auto now = Clock::now();
  loop.clock.frameDone(now);
  loop.clock.setInterval(Interval(loop.options, loop.views), now);
  loop.stats.presented(began, now, interval);
  return !loop.options.framesGiven || ++loop.frames < loop.options.frames;
}

// Sleeps on the display, the stop pipe and the next deadline together; with
// no target wanting a frame (all hidden, or on Wayland none asked for yet)
// only the first two wake it.
Result<void> Run(Loop& loop) {
  while (!StopRequested()) {
    const timespec untilDue = TimeUntil(loop.clock.nextDeadline(), Clock::now());
    loop.display.waitForEvents(loop.views.anyWantsFrame() ? &untilDue : nullptr, StopSignalFd());
    if (StopRequested()) return {};
    if (Result<void> handled = HandleEvents(loop); !handled) return handled;
    if (loop.views.ended() || !FrameIfDue(loop)) return {};
  }
  return {};
}

int Fail(const Error& error) {
  ReportError(error);
  return 1;
}

}  // namespace

int RunWindow(const Options& options, SaverHost& host) {
  Result<std::unique_ptr<WindowDisplay>> opened = OpenWindowDisplay(options);
  if (!opened) return Fail(opened.error());
  WindowDisplay& display = **opened;
  TargetViews views(options, host, display);  // the views go before the display
  if (Result<void> first = display.pumpEvents(views); !first) return Fail(first.error());
  if (views.error()) return Fail(*views.error());
  Loop loop{options, display, views, FrameClock(Interval(options, views), Clock::now()),
            FrameStats(host.loadStarted())};
  if (options.fps) loop.overlay.emplace(Clock::now());
  views.startAnimation();
  if (Result<void> ran = Run(loop); !ran) return Fail(ran.error());
  if (views.error()) return Fail(*views.error());
  if (options.fps) {
    loop.stats.print(stderr);
  }
  return 0;
}
