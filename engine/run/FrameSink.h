// Where the frame loop hands each frame it drew: presented on a window
// (PresentSink), or read back and written to files (WriteSink). A sink says
// beforehand what threads of its own it adds beside the loop's, for the
// driver's preparation; it checks the views once they are made, takes each
// frame, and once the loop has ended finishes and says the run's summary.
// The frame loop owns one for the run; every call comes from the loop's thread.
#pragma once

#include <chrono>

#include "platform/framework/foundation/Result.h"

class FrameStats;
class ScreenSaverView;
class TargetViews;

// Threads a sink runs beside the loop: up to planned (their stacks count in
// the address space), of which kept must find room beside the driver's
// under a limit on processes (the rest are started only when they can be).
struct SinkThreads {
  int planned = 0;
  int kept = 0;
};

class FrameSink {
 public:
  using Clock = std::chrono::steady_clock;

  FrameSink() = default;
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  virtual ~FrameSink() = default;

  [[nodiscard]] virtual SinkThreads threads() const = 0;
  // Buffers of a frame's size the driver holds per surface for this sink.
  [[nodiscard]] virtual int frameBuffers() const = 0;
  // Once the first views are made, before the first frame; an error ends
  // the run.
  virtual Result<void> start(const TargetViews& views) = 0;
  // Frame number frame of the run (from 1), drawn on view since began, goes
  // out; allocates nothing. An error ends the run.
  virtual Result<void> take(ScreenSaverView& view, int frame, Clock::time_point began) = 0;
  // A frame drawn again for an expose goes out as a frame does.
  virtual void retake(ScreenSaverView& view) = 0;
  // True once the sink can take no more (a write failed, or a frame was
  // given up while the driver still draws it): the loop ends.
  [[nodiscard]] virtual bool full() const = 0;
  // After the loop: what is still to go out, then the summary (the frames
  // counted in stats). The run's error when one came, from the loop or here.
  virtual Result<void> finish(const Result<void>& loop, const FrameStats& stats) = 0;
};
