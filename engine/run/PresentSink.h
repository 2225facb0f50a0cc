// The sink of a backend: each frame is presented (a buffer swap) on
// its target; with --fps the pacing summary is said at exit. No threads.
#pragma once

#include <memory>

#include "engine/run/FrameSink.h"

struct Options;

class PresentSink final : public FrameSink {
 public:
  static Result<std::unique_ptr<FrameSink>> make(const Options& options);
  explicit PresentSink(bool summary) : _summary(summary) {}

  [[nodiscard]] SinkThreads threads() const override { return {}; }
  // A window's drawable, and the image its present sends from.
  [[nodiscard]] int frameBuffers() const override { return 2; }
  Result<void> start(const TargetViews& /*views*/) override { return {}; }
  Result<void> take(ScreenSaverView& view, int frame, Clock::time_point began) override;
  void retake(ScreenSaverView& view) override;
  [[nodiscard]] bool full() const override { return false; }
  Result<void> finish(const Result<void>& loop, const FrameStats& stats) override;

 private:
  bool _summary;
};
