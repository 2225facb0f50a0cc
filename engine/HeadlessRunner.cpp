/*
 * Draws a screen saver without a window and saves its frames as PNG files, returning the process
 * exit code. RunHeadless settles the output location first, then creates the view on a headless
 * display and finds its OpenGL surface. RenderAndWrite sets up the writer and runs the frame loop,
 * in which each frame is drawn, read back if it is to be kept, and queued. Counters and times
 * gather in one Render, which the summary reads once the writer has finished.
 */
#include "engine/HeadlessRunner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "engine/FpsOverlay.h"
#include "engine/FrameClock.h"
#include "engine/FrameWriter.h"
#include "engine/HeadlessOutput.h"
#include "engine/Options.h"
#include "engine/Report.h"
#include "engine/SaverHost.h"
#include "engine/Signals.h"
#include "platform/display/headless/HeadlessDisplay.h"
#include "platform/foundation/OutsideText.h"
#include "platform/views/NSOpenGLView.h"
#include "platform/views/ScreenSaverView.h"
#include "platform/views/WindowSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Frame buffers in flight are held to about this much memory.
constexpr std::size_t kBufferBudget = std::size_t{512} << 20;

// State of one run, passed by reference through the loop and then to the summary. The references
// must outlive it. captured trails rendered when the output is a single file, because frames
// before the last are drawn but not read back.
struct Render {
  const Options& options;
  const HeadlessOutput& output;
  ScreenSaverView& view;
  GLSurface& surface;
  FrameWriter& writer;
  FpsOverlay* overlay = nullptr;  // with --fps
  bool tty = false;
  int rendered = 0;
  int captured = 0;  // the last frame handed to the writer
  // Successful read-backs, the divisor for readTime. A single-file run of 90 frames has rendered
  // 90 but reads 1.
  int reads = 0;
  Seconds drawTime{0};
  Seconds readTime{0};
};

int Fail(const Error& error) {
  ReportError(error);
  return 1;
}

// Reads the frame just drawn into a free buffer and queues it for writing.
// Once a write has failed there is no buffer: the writer tells why.
Result<void> Capture(Render& r) {
  // No buffer counts as success here; RenderFrames then sees writer.failed() and leaves the loop.
  FrameWriter::Slot* slot = r.writer.acquire();
  if (slot == nullptr) {
    return {};
  }
  const auto start = Clock::now();
  if (Result<void> read = r.surface.readPixels(slot->image); !read) {
    return read.error().within("cannot read the frame back");
  }
  r.readTime += Clock::now() - start;
  ++r.reads;
  // rendered was already raised for this frame, so file numbers start at 1.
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
  r.drawTime += Clock::now() - start;
  ++r.rendered;
  // A directory keeps every frame. A single file with frames = 90 skips the read-back for frames 1
  // to 89 and captures frame 90.
  const bool keep = !r.options.outputIsFile || r.rendered == r.options.frames;
  return keep ? Capture(r) : Result<void>();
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
    // Checked after the sleep, so a stop that arrives while waiting prevents the next frame from
    // being drawn.
    if (StopRequested()) {
      break;
    }
    if (Result<void> drawn = DrawFrame(r); !drawn) {
      return drawn;
    }
    if (r.writer.failed()) {
      break;  // finish() says why
    }
    ShowProgress(r);
    const auto now = Clock::now();
    clock.frameDone(now);
    // The saver may change its interval while animating, so the pacing is worked out again after
    // each frame.
    clock.setInterval(PacingInterval(r.options.delay, r.view.animationTimeInterval()), now);
  }
  // Stopped early into one FILE.png: it keeps the last frame drawn.
  const bool pending = r.options.outputIsFile && r.rendered > r.captured;
  // Stopped after 40 of 90 frames, rendered is 40 and captured 0, so frame 40 is read back now. A
  // full run has both at 90 and captures nothing twice.
  if (pending && !r.writer.failed()) {
    return Capture(r);
  }
  return {};
}

// Mean milliseconds per frame: 1.8 s over 90 frames gives 20. A count of zero gives 0 instead of
// dividing by it.
double PerFrameMs(Seconds total, int frames) {
  return frames > 0 ? total.count() * 1000.0 / frames : 0.0;
}

std::string WhatWritten(const Render& r) {
  const int written = r.writer.written();
  const std::string size = std::to_string(r.options.width) + "x" + std::to_string(r.options.height);
  std::string what;
  if (r.options.outputIsFile) {
    what = "wrote frame " + std::to_string(r.captured) + " (" + size + ") to " +
           Quoted(r.options.output);
  } else if (written == 1) {
    what = "wrote 1 frame " + size + " to " +
           Quoted(r.output.directory + "/" + FrameFileName(r.output, 1));
  } else {
    what = "wrote " + std::to_string(written) + " frames " + size + " to " +
           Quoted(r.output.directory + "/") + " (" + FrameFileName(r.output, 1) + " to " +
           FrameFileName(r.output, written) + ")";
  }
  if (StopRequested()) {
    what += ", stopped by signal after " + std::to_string(r.rendered) + " of " +
            std::to_string(r.options.frames);
  }
  return what;
}

void PrintSummary(const Render& r, Seconds elapsed, Seconds firstFrame) {
  if (r.tty) {
    ClearProgress();
  }
  const int workers = r.writer.workers();
  Report(
      "%s; %.2f s, %.1f frames/s; per frame: draw %.1f ms, read back %.1f ms, "
      "write %.1f ms on %d thread%s; first frame written %.0f ms after start",
      WhatWritten(r).c_str(), elapsed.count(), r.rendered / std::max(elapsed.count(), 1e-9),
      PerFrameMs(r.drawTime, r.rendered), PerFrameMs(r.readTime, r.reads),
      PerFrameMs(r.writer.writeTime(), r.writer.written()), workers, workers == 1 ? "" : "s",
      firstFrame.count() * 1000.0);
}

// One buffer per worker plus two, cut down to what kBufferBudget allows. At 1280x720 a frame takes
// 3,686,400 bytes, so 145 fit and 4 workers get 6 buffers. Width and height must be positive, or
// the division fails.
int BufferCount(const Options& options, int workers) {
  if (options.outputIsFile) {
    return 1;
  }
  const auto bytes =
      static_cast<std::size_t>(options.width) * static_cast<std::size_t>(options.height) * 4;
  // At 16384x16384 one frame is 1 GiB, twice the budget, and the quotient is 0; the floor of 1
  // still leaves a buffer to render into.
  const auto affordable = static_cast<int>(std::max<std::size_t>(kBufferBudget / bytes, 1));
  return std::min(workers + 2, affordable);
}

// Renders into an existing view and writes the frames; the exit code.
int RenderAndWrite(const Options& options, const HeadlessOutput& output, SaverHost& host,
                   GLSurface& surface) {
  // A single-file run captures at most one frame, so one thread is enough.
  const int workers = options.outputIsFile ? 1 : DefaultWriterThreads();
  FrameWriter writer(options.width, options.height, workers, BufferCount(options, workers),
                     FramePathCapacity(options, output));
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
           .tty = isatty(STDERR_FILENO) == 1};
  const auto start = Clock::now();
  host.view().startAnimation();
  const Result<void> rendered = RenderFrames(r);
  host.view().stopAnimation();
  // Called even after a rendering error, and before the summary, whose elapsed time therefore
  // includes writing the queued frames.
  const Result<void> wrote = writer.finish();
  if (!rendered || !wrote) {
    if (r.tty) {
      ClearProgress();
    }
    // If both failed, the rendering error is the one reported.
    return Fail(!rendered ? rendered.error() : wrote.error());
  }
  // The two times have different origins: elapsed runs from just before startAnimation, the
  // first-frame time from the start of loading.
  PrintSummary(r, Clock::now() - start, writer.firstWritten() - host.loadStarted());
  return 0;
}

}  // namespace

int RunHeadless(const Options& options, SaverHost& host) {
  const Result<HeadlessOutput> output = PrepareHeadlessOutput(options);
  if (!output) {
    return Fail(output.error());
  }
  HeadlessDisplay display;
  // Declared after display, so it is destroyed first, while the display still exists.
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
  return RenderAndWrite(options, *output, host, glView->openGLContext()->surface());
}
