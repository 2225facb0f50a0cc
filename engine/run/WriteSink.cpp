#include "engine/run/WriteSink.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "engine/options/Options.h"
#include "engine/process/Report.h"
#include "engine/process/Signals.h"
#include "engine/run/FrameStats.h"
#include "engine/run/TargetViews.h"
#include "platform/framework/foundation/OutsideText.h"
#include "platform/framework/views/GLBackend.h"
#include "platform/framework/views/NSOpenGLView.h"
#include "platform/framework/views/ScreenSaverView.h"
#include "platform/framework/views/WindowSystem.h"

namespace {

// Frames this large are waited for once drawn, asking all the while whether
// a stop's grace is over, before anything else is asked of the driver:
// drawing one takes it long enough that a stop would otherwise wait for it.
constexpr long long kWaitedFramePixels = 4096LL * 4096;

double PerFrameMs(std::chrono::duration<double> total, int frames) {
  return frames > 0 ? total.count() * 1000.0 / frames : 0.0;
}

}  // namespace

Result<std::unique_ptr<FrameSink>> WriteSink::make(const Options& options) {
  Result<HeadlessOutput> output = PrepareHeadlessOutput(options);
  if (!output) return output.error();
  return std::unique_ptr<FrameSink>(std::make_unique<WriteSink>(options, std::move(*output)));
}

WriteSink::WriteSink(const Options& options, HeadlessOutput output)
    : _options(options),
      _output(std::move(output)),
      _plan(PlanWriting(options, FramePathCapacity(options, _output))),
      _tty(isatty(STDERR_FILENO) == 1),
      _waitForEachFrame(static_cast<long long>(options.width) * options.height >=
                        kWaitedFramePixels) {
  _path.reserve(FramePathCapacity(options, _output));
}

WriteSink::~WriteSink() = default;

Result<void> WriteSink::start(const TargetViews& views) {
  const ScreenSaverView* view = views.first();
  NSOpenGLView* glView = view != nullptr ? FirstOpenGLSubview(*view) : nullptr;
  if (glView == nullptr || glView->openGLContext() == nullptr) {
    return Error("the saver view has no OpenGL subview to read frames from");
  }
  GLSurface& surface = glView->openGLContext()->surface();
  if (surface.pixelWidth() != _options.width || surface.pixelHeight() != _options.height) {
    return Error("the OpenGL driver cannot make a " + std::to_string(_options.width) + "x" +
                 std::to_string(_options.height) + " headless surface");
  }
  glView->openGLContext()->makeCurrentContext();
  Result<std::unique_ptr<FrameWriter>> started = FrameWriter::start(_plan);
  if (!started) return started.error();
  _writer = std::move(*started);
  _surface = &surface;
  _started = Clock::now();
  return {};
}

// Reads the frame just drawn into a free buffer and queues it for writing,
// or writes it as it reads it when frames are too big to hold. Once a write
// has failed there is no buffer: the writer tells why.
Result<void> WriteSink::capture(int frame) {
  if (_writer->streams()) {
    FramePath(_options, _output, frame, _path);
    ++_reads;
    _captured = frame;
    return _writer->stream(*_surface, _path, _readTime);
  }
  FrameWriter::Slot* slot = _writer->acquire();
  if (slot == nullptr) {
    return {};
  }
  const auto start = Clock::now();
  if (Result<void> read = _surface->readAsHeld(slot->image); !read) {
    return read.error().within("cannot read the frame back");
  }
  _readTime += Clock::now() - start;
  ++_reads;
  FramePath(_options, _output, frame, slot->path);
  _writer->submit(slot);
  _captured = frame;
  return {};
}

Result<void> WriteSink::take(ScreenSaverView& view, int frame, Clock::time_point began) {
  PresentFrame(view);
  _driverBusy =
      _waitForEachFrame && !_surface->finishDrawing([began] { return StopGraceOver(began); });
  _drawTime += Clock::now() - began;
  const bool keep = !_options.outputIsFile || frame == _options.frames;
  if (keep && !_driverBusy) {
    if (Result<void> captured = capture(frame); !captured) return captured;
  }
  if (_tty && !full()) {
    ReportProgress("frame %d of %d", frame, _options.frames);
  }
  return {};
}

std::string WriteSink::whatWritten() const {
  const int written = _writer->written();
  const std::string size = std::to_string(_options.width) + "x" + std::to_string(_options.height);
  const std::string folder = Quoted(_output.directory + "/");
  if (_options.outputIsFile) {
    return written == 0 ? "no frame written to " + Quoted(_options.output)
                        : "wrote frame " + std::to_string(_captured) + " (" + size + ") to " +
                              Quoted(_options.output);
  }
  if (written == 0) return "no frame written to " + folder;
  if (written == 1) {
    return "wrote 1 frame " + size + " to " +
           Quoted(_output.directory + "/" + FrameFileName(_output, 1));
  }
  return "wrote " + std::to_string(written) + " frames " + size + " to " + folder + " (" +
         FrameFileName(_output, 1) + " to " + FrameFileName(_output, written) + ")";
}

// How the run ended besides its frames: a stop, what it gave up, what of
// an earlier run remains.
std::string WriteSink::howEnded(int rendered) const {
  std::string how;
  if (StopRequested()) {
    how = ", stopped by signal after " + std::to_string(rendered) + " of " +
          std::to_string(_options.frames);
  }
  if (const int abandoned = _writer->abandoned() + (_driverBusy ? 1 : 0); abandoned > 0) {
    how += abandoned == 1 ? " (the frame in progress was given up)"
                          : " (" + std::to_string(abandoned) + " frames in progress were given up)";
  }
  if (!_options.outputIsFile) how += OlderFramesNote(_output, _writer->written());
  return how;
}

// Where the writing was done, and when the first file was whole.
std::string WriteSink::writingNote(Seconds firstFrame) const {
  const int workers = _writer->workers();
  std::string note =
      workers == 0 ? " on the render thread, as read back"
                   : " on " + std::to_string(workers) + (workers == 1 ? " thread" : " threads");
  if (_writer->written() > 0) {
    char when[64];
    std::snprintf(when, sizeof when, "; first frame written %.0f ms after start",
                  firstFrame.count() * 1000.0);
    note += when;
  }
  return note;
}

Result<void> WriteSink::finish(const Result<void>& loop, const FrameStats& stats) {
  const auto rendered = static_cast<int>(stats.frames());
  Result<void> ended = loop;
  // Stopped early into one FILE.png: it keeps the last frame drawn.
  const bool pending = _options.outputIsFile && rendered > _captured;
  if (ended && pending && !_writer->failed() && !_driverBusy &&
      (!_waitForEachFrame ||
       _surface->finishDrawing([now = Clock::now()] { return StopGraceOver(now); }))) {
    ended = capture(rendered);
  }
  const Result<void> wrote = _writer->finish();
  const Seconds elapsed = Clock::now() - _started;
  if (!ended || !wrote) {
    if (_tty) ClearProgress();
    return !ended ? ended : wrote;
  }
  if (_tty) ClearProgress();
  Report("%s; %.2f s, %.1f frames/s; per frame: draw %.1f ms, read back %.1f ms, write %.1f ms%s",
         (whatWritten() + howEnded(rendered)).c_str(), elapsed.count(),
         rendered / std::max(elapsed.count(), 1e-9), PerFrameMs(_drawTime, rendered),
         PerFrameMs(_readTime, _reads), PerFrameMs(_writer->writeTime(), _writer->written()),
         writingNote(_writer->firstWritten() - stats.start()).c_str());
  if (_driverBusy) {
    // Taking the view and its context down would wait for the driver to end
    // the frame it draws; every file is complete and named already. So the
    // process ends by the stop signal here and now.
    EndByStopSignal();
    _exit(0);
  }
  return {};
}
