#include "engine/run/FrameLoop.h"

#include <chrono>
#include <memory>
#include <optional>

#include "engine/options/CommandLine.h"
#include "engine/overlay/FpsOverlay.h"
#include "engine/process/FrameClock.h"
#include "engine/process/Report.h"
#include "engine/process/Signals.h"
#include "engine/run/FrameSink.h"
#include "engine/run/FrameStats.h"
#include "engine/run/Openers.h"
#include "engine/run/TargetViews.h"
#include "engine/saver/SaverModule.h"
#include "platform/framework/views/ScreenSaverView.h"

namespace {

using Clock = std::chrono::steady_clock;

// --fast does not wait between frames; otherwise --delay, else the view's
// own interval (the saver's until a view tells it).
FrameClock::Duration Interval(const Options& options, const TargetViews& views) {
  if (options.fast) return FrameClock::Duration::zero();
  const ScreenSaverView* view = views.first();
  if (view == nullptr) return options.delay.value_or(kSaversInterval);
  return PacingInterval(options.delay, view->animationTimeInterval());
}

// Headless runs draw their frames; a window stops after --frames if given.
int FrameLimit(const Options& options) {
  return options.mode == RunMode::Headless || options.framesGiven ? options.frames : 0;
}

struct Loop {
  const Options& options;
  Backend& backend;
  TargetViews& views;
  FrameSink& sink;
  FrameClock clock;
  FrameStats stats;
  std::optional<FpsOverlay> overlay{};  // --fps: the rate on screen
  int frames = 0;                       // drawn so far
  int limit = 0;                        // frames to draw; 0: no end but a quit
};

const FpsOverlay* OverlayOf(const Loop& loop) { return loop.overlay ? &*loop.overlay : nullptr; }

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
  if (Result<void> pumped = loop.backend.pumpEvents(loop.views); !pumped) return pumped;
  if (loop.views.takeShownAgain()) Resume(loop);
  if (!loop.views.ended()) loop.views.redrawExposed(FrameDue(loop), OverlayOf(loop), loop.sink);
  return {};
}

// The host's part: one frame when it is due and a target wants one, handed
// to the sink. False once the frames are done or the sink can take no more.
Result<bool> FrameIfDue(Loop& loop) {
  const auto began = Clock::now();
  if (began < loop.clock.nextDeadline()) return true;
  if (loop.overlay && loop.views.anyWantsFrame()) loop.overlay->frameDone(began);
  const Result<int> drawn =
      loop.views.drawFrame(OverlayOf(loop), loop.sink, loop.frames + 1, began);
  if (!drawn) return drawn.error();
  if (*drawn == 0) return true;
  const auto interval = loop.clock.interval();
  const auto now = Clock::now();
  loop.clock.frameDone(now);
  loop.clock.setInterval(Interval(loop.options, loop.views), now);
  loop.stats.presented(began, now, interval);
  ++loop.frames;
  return !loop.sink.full() && (loop.limit == 0 || loop.frames < loop.limit);
}

// Sleeps on the backend, the stop pipe and the next deadline together; with
// no target wanting a frame (all hidden, or on Wayland none asked for yet)
// only the first two wake it.
Result<void> Run(Loop& loop) {
  while (!StopRequested()) {
    const timespec untilDue = TimeUntil(loop.clock.nextDeadline(), Clock::now());
    loop.backend.waitForEvents(loop.views.anyWantsFrame() ? &untilDue : nullptr, StopSignalFd());
    if (StopRequested()) return {};
    if (Result<void> handled = HandleEvents(loop); !handled) return handled;
    if (loop.views.ended()) return {};
    const Result<bool> more = FrameIfDue(loop);
    if (!more) return more.error();
    if (!*more) return {};
  }
  return {};
}

int Fail(const Error& error) {
  ReportError(error);
  return 1;
}

}  // namespace

int RunFrames(const CommandLine& options, SaverModule& saver) {
  const Opener& row = OpenerOf(options.backend);
  Result<std::unique_ptr<FrameSink>> made = row.sink(options);
  if (!made) return Fail(made.error());
  FrameSink& sink = **made;
  Result<std::unique_ptr<Backend>> opened = row.open(options, PrepareDriver(options, sink));
  if (!opened) return Fail(opened.error());
  Backend& backend = **opened;
  TargetViews views(options, saver, backend);  // the views go before the backend
  if (Result<void> first = backend.pumpEvents(views); !first) return Fail(first.error());
  if (views.error()) return Fail(*views.error());
  if (Result<void> started = sink.start(views); !started) return Fail(started.error());
  Loop loop{.options = options,
            .backend = backend,
            .views = views,
            .sink = sink,
            .clock = FrameClock(Interval(options, views), Clock::now()),
            .stats = FrameStats(saver.loadStarted()),
            .limit = FrameLimit(options)};
  if (options.fps) loop.overlay.emplace(Clock::now());
  views.startAnimation();
  Result<void> ran = Run(loop);
  if (ran && views.error()) ran = *views.error();
  if (Result<void> finished = sink.finish(ran, loop.stats); !finished) {
    return Fail(finished.error());
  }
  return 0;
}
