// The headless display's sink: frame k (the picture after the k-th
// animateOneFrame) is read back and written to DIR/frame-000k.png, or only
// the last frame to FILE.png, by the writer threads it adds (FrameWriter);
// at the end it says what was written, how fast, and where. Its output is
// prepared when it is made, before the driver loads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "engine/headless/FrameWriter.h"
#include "engine/headless/HeadlessOutput.h"
#include "engine/run/FrameSink.h"

struct Options;
class GLSurface;

class WriteSink final : public FrameSink {
 public:
  static Result<std::unique_ptr<FrameSink>> make(const Options& options);
  WriteSink(const Options& options, HeadlessOutput output);
  ~WriteSink() override;

  // The writers the plan starts, of which one must find room.
  [[nodiscard]] SinkThreads threads() const override { return {_plan.workers, 1}; }
  [[nodiscard]] int frameBuffers() const override { return 1; }
  // The writers start once the view can be read from.
  Result<void> start(const TargetViews& views) override;
  Result<void> take(ScreenSaverView& view, int frame, Clock::time_point began) override;
  void retake(ScreenSaverView& /*view*/) override {}
  [[nodiscard]] bool full() const override { return _writer->failed() || _driverBusy; }
  Result<void> finish(const Result<void>& loop, const FrameStats& stats) override;

 private:
  using Seconds = std::chrono::duration<double>;

  Result<void> capture(int frame);
  [[nodiscard]] std::string whatWritten() const;
  [[nodiscard]] std::string howEnded(int rendered) const;
  [[nodiscard]] std::string writingNote(Seconds firstFrame) const;

  const Options& _options;
  HeadlessOutput _output;
  WritePlan _plan;
  std::unique_ptr<FrameWriter> _writer;
  GLSurface* _surface = nullptr;
  Clock::time_point _started{};
  bool _tty = false;
  bool _waitForEachFrame = false;
  bool _driverBusy = false;  // a frame was given up while the driver still drew it
  int _captured = 0;         // the last frame handed to the writer
  int _reads = 0;
  Seconds _drawTime{0};
  Seconds _readTime{0};
  std::string _path{};  // a streamed frame's, its capacity kept
};
