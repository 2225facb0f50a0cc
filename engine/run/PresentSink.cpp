/*
 * Presents every frame, new or redrawn, through PresentFrame, keeping nothing between frames but
 * the choice whether finish prints the pacing summary.
 */
#include "engine/run/PresentSink.h"

#include <cstdio>

#include "engine/options/Options.h"
#include "engine/run/FrameStats.h"
#include "platform/framework/views/WindowSystem.h"

Result<std::unique_ptr<FrameSink>> PresentSink::make(const Options& options) {
  return std::unique_ptr<FrameSink>(std::make_unique<PresentSink>(options.fps));
}

Result<void> PresentSink::take(ScreenSaverView& view, int /*frame*/, Clock::time_point /*began*/) {
  PresentFrame(view);
  return {};
}

void PresentSink::retake(ScreenSaverView& view) { PresentFrame(view); }

Result<void> PresentSink::finish(const Result<void>& loop, const FrameStats& stats) {
  // A failed loop's error is passed on as it came, without a summary.
  if (!loop) return loop;
  if (_summary) stats.print(stderr);
  return {};
}
