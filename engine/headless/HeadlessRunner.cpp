#include "engine/headless/HeadlessRunner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "engine/headless/FrameWriter.h"
#include "engine/headless/HeadlessOutput.h"
#include "engine/options/Options.h"
#include "engine/overlay/FpsOverlay.h"
#include "engine/process/FrameClock.h"
#include "engine/process/Report.h"
#include "engine/process/ResourceLimits.h"
#include "engine/process/Signals.h"
#include "engine/saver/SaverHost.h"
#include "platform/display/headless/HeadlessDisplay.h"
#include "platform/foundation/OutsideText.h"
#include "platform/views/NSOpenGLView.h"
#include "platform/views/ScreenSaverView.h"
#include "platform/views/WindowSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Frames this large are waited for once drawn, asking all the while whether
// a stop's grace is over, before anything else is asked of the driver:
// drawing one takes it long enough that a stop would otherwise wait for it.
constexpr long long kWaitedFramePixels = 4096LL * 4096;

struct Render {
  const Options& options;
  const HeadlessOutput& output;
  ScreenSaverView& view;
  GLSurface& surface;
  FrameWriter& writer;
  FpsOverlay* overlay = nullptr;  // with --fps
  bool tty = false;
  bool waitForEachFrame = false;
  bool driverBusy = false;  // a frame was given up while the driver still drew it
  int rendered = 0;
  int captured = 0;  // the last frame handed to the writer
  int reads = 0;
  Seconds drawTime{0};
  Seconds readTime{0};
  std::string path{};  // a streamed frame's, its capacity kept
};

int Fail(const Error& error) {
  ReportError(error);
  return 1;
}

// Reads the frame just drawn into a free buffer and queues it for writing,
// or writes it as it reads it when frames are too big to hold. Once a write
// has failed there is no buffer: the writer tells why.
Result<void> Capture(Render& r) {
  if (r.writer.streams()) {
    FramePath(r.options, r.output, r.rendered, r.path);
    ++r.reads;
    r.captured = r.rendered;
    return r.writer.stream(r.surface, r.path, r.readTime);
  }
  FrameWriter::Slot* slot = r.writer.acquire();
  if (slot == nullptr) {
    return {};
  }
  const auto start = Clock::now();
  if (Result<void> read = r.surface.readAsHeld(slot->image); !read) {
    return read.error().within("cannot read the frame back");
  }
  r.readTime += Clock::now() - start;
  ++r.reads;
  FramePath(r.options, r.output, r.rendered, slot->path);
  r.writer.submit(slot);
  r.captured = r.rendered;
  return {};
}

Result<void> DrawFrame(Render& r) {
  const auto start = Clock::now();
  r.view.animateOneFrame();
  if (r.overlay != nullptr) {
    r.overlay->frameDone(Clock::now());
    r.overlay->drawOver(r.view);
  }
  PresentFrame(r.view);
  r.driverBusy =
      r.waitForEachFrame && !r.surface.finishDrawing([start] { return StopGraceOver(start); });
  r.drawTime += Clock::now() - start;
  ++r.rendered;
  const bool keep = !r.options.outputIsFile || r.rendered == r.options.frames;
  return keep && !r.driverBusy ? Capture(r) : Result<void>();
}

void ShowProgress(const Render& r) {
  if (r.tty) {
    ReportProgress("frame %d of %d", r.rendered, r.options.frames);
  }
}

// The frames until all are drawn, a stop is asked for, or a frame cannot be
// read back (that error) or written (the writer has it).
Result<void> RenderFrames(Render& r) {
  FrameClock clock(PacingInterval(r.options.delay, r.view.animationTimeInterval()), Clock::now());
  while (r.rendered < r.options.frames) {
    if (!r.options.fast) {
      SleepUntil(clock.nextDeadline());
    }
    if (StopRequested()) {
      break;
    }
    if (Result<void> drawn = DrawFrame(r); !drawn) {
      return drawn;
    }
    if (r.writer.failed() || r.driverBusy) {
      break;  // finish() says why, or the stop's grace ran out
    }
    ShowProgress(r);
    const auto now = Clock::now();
    clock.frameDone(now);
    clock.setInterval(PacingInterval(r.options.delay, r.view.animationTimeInterval()), now);
  }
  // Stopped early into one FILE.png: it keeps the last frame drawn.
  const bool pending = r.options.outputIsFile && r.rendered > r.captured;
  if (pending && !r.writer.failed() && !r.driverBusy &&
      (!r.waitForEachFrame ||
       r.surface.finishDrawing([now = Clock::now()] { return StopGraceOver(now); }))) {
    return Capture(r);
  }
  return {};
}

double PerFrameMs(Seconds total, int frames) {
  return frames > 0 ? total.count() * 1000.0 / frames : 0.0;
}

std::string WhatWritten(const Render& r) {
  const int written = r.writer.written();
  const std::string size = std::to_string(r.options.width) + "x" + std::to_string(r.options.height);
  const std::string folder = Quoted(r.output.directory + "/");
  if (r.options.outputIsFile) {
    return written == 0 ? "no frame written to " + Quoted(r.options.output)
                        : "wrote frame " + std::to_string(r.captured) + " (" + size + ") to " +
                              Quoted(r.options.output);
  }
  if (written == 0) return "no frame written to " + folder;
  if (written == 1) {
    return "wrote 1 frame " + size + " to " +
           Quoted(r.output.directory + "/" + FrameFileName(r.output, 1));
  }
  return "wrote " + std::to_string(written) + " frames " + size + " to " + folder + " (" +
         FrameFileName(r.output, 1) + " to " + FrameFileName(r.output, written) + ")";
}

// How the run ended besides its frames: a stop, what it gave up, what of
// an earlier run remains.
std::string HowEnded(const Render& r) {
  std::string how;
  if (StopRequested()) {
    how = ", stopped by signal after " + std::to_string(r.rendered) + " of " +
          std::to_string(r.options.frames);
  }
  if (const int abandoned = r.writer.abandoned() + (r.driverBusy ? 1 : 0); abandoned > 0) {
    how += abandoned == 1 ? " (the frame in progress was given up)"
                          : " (" + std::to_string(abandoned) + " frames in progress were given up)";
  }
  if (!r.options.outputIsFile) how += OlderFramesNote(r.output, r.writer.written());
  return how;
}

// Where the writing was done, and when the first file was whole.
std::string WritingNote(const Render& r, Seconds firstFrame) {
  const int workers = r.writer.workers();
  std::string note =
      workers == 0 ? " on the render thread, as read back"
                   : " on " + std::to_string(workers) + (workers == 1 ? " thread" : " threads");
  if (r.writer.written() > 0) {
    char when[64];
    std::snprintf(when, sizeof when, "; first frame written %.0f ms after start",
                  firstFrame.count() * 1000.0);
    note += when;
  }
  return note;
}

void PrintSummary(const Render& r, Seconds elapsed, Seconds firstFrame) {
  if (r.tty) {
    ClearProgress();
  }
  Report("%s; %.2f s, %.1f frames/s; per frame: draw %.1f ms, read back %.1f ms, write %.1f ms%s",
         (WhatWritten(r) + HowEnded(r)).c_str(), elapsed.count(),
         r.rendered / std::max(elapsed.count(), 1e-9), PerFrameMs(r.drawTime, r.rendered),
         PerFrameMs(r.readTime, r.reads), PerFrameMs(r.writer.writeTime(), r.writer.written()),
         WritingNote(r, firstFrame).c_str());
}

// Renders into an existing view and writes the frames; the exit code.
int RenderAndWrite(const Options& options, const HeadlessOutput& output, SaverHost& host,
                   GLSurface& surface) {
  Result<std::unique_ptr<FrameWriter>> started =
      FrameWriter::start(PlanWriting(options, FramePathCapacity(options, output)));
  if (!started) {
    return Fail(started.error());
  }
  FrameWriter& writer = **started;
  std::optional<FpsOverlay> overlay;
  if (options.fps) {
    overlay.emplace(Clock::now());
  }
  Render r{.options = options,
           .output = output,
           .view = host.view(),
           .surface = surface,
           .writer = writer,
           .overlay = overlay ? &*overlay : nullptr,
           .tty = isatty(STDERR_FILENO) == 1,
           .waitForEachFrame =
               static_cast<long long>(options.width) * options.height >= kWaitedFramePixels};
  r.path.reserve(FramePathCapacity(options, output));
  const auto start = Clock::now();
  host.view().startAnimation();
  const Result<void> rendered = RenderFrames(r);
  host.view().stopAnimation();
  const Result<void> wrote = writer.finish();
  if (!rendered || !wrote) {
    if (r.tty) {
      ClearProgress();
    }
    return Fail(!rendered ? rendered.error() : wrote.error());
  }
  PrintSummary(r, Clock::now() - start, writer.firstWritten() - host.loadStarted());
  if (r.driverBusy) {
    // Taking the view and its context down would wait for the driver to end
    // the frame it draws; every file is complete and named already. So the
    // process ends by the stop signal here and now.
    EndByStopSignal();
    _exit(0);
  }
  return 0;
}

}  // namespace

int RunHeadless(const Options& options, SaverHost& host) {
  const Result<HeadlessOutput> output = PrepareHeadlessOutput(options);
  if (!output) {
    return Fail(output.error());
  }
  FitDriverThreads(2);  // the render thread and one writer; more writers if they can be had
  HeadlessDisplay display;
  const ScopedView scoped(host);
  const NSSize size{static_cast<float>(options.width), static_cast<float>(options.height)};
  if (const Result<void> made = host.createView(display, size, options.preview); !made) {
    return Fail(made.error());
  }
  NSOpenGLView* glView = FirstOpenGLSubview(host.view());
  if (glView == nullptr || glView->openGLContext() == nullptr) {
    return Fail(Error("the saver view has no OpenGL subview to read frames from"));
  }
  WindowSizeChanged(host.view(), size, 1.0f);
  GLSurface& surface = glView->openGLContext()->surface();
  if (surface.pixelWidth() != options.width || surface.pixelHeight() != options.height) {
    return Fail(Error("the OpenGL driver cannot make a " + std::to_string(options.width) + "x" +
                      std::to_string(options.height) + " headless surface"));
  }
  glView->openGLContext()->makeCurrentContext();
  return RenderAndWrite(options, *output, host, surface);
}
