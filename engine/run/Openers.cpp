/*
 * Picks, by backend id, the pair of functions that make a run's frame sink and open its display,
 * and builds the hook that readies the driver in between. The sink has to exist first, because the
 * hook is built from its thread and buffer counts. The hook then travels through the row's open
 * function into the backend, which supplies the size and the number of surfaces when it calls it.
 */
#include "engine/run/Openers.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "engine/driver/DriverSettings.h"
#include "engine/process/FrameClock.h"
#include "engine/process/Report.h"
#include "engine/process/ResourceLimits.h"
#include "engine/run/PresentSink.h"
#include "engine/run/WriteSink.h"
#include "platform/display/headless/HeadlessBackend.h"
#include "platform/display/wayland/WaylandBackend.h"
#include "platform/display/x11/X11Backend.h"

namespace {

// A mode without a case here falls through to a window of its own, so a new mode that draws
// elsewhere needs its own line.
Placement PlacementOf(RunMode mode) {
  if (mode == RunMode::Root) return Placement::kScreenSaver;
  if (mode == RunMode::Wallpaper) return Placement::kBackground;
  return mode == RunMode::WindowId ? Placement::kExistingWindow : Placement::kOwnWindow;
}

// Ownership moves from the concrete display to the base pointer the table's signature asks for; an
// error passes through unchanged.
template <typename Display>
Result<std::unique_ptr<Backend>> AsBackend(Result<std::unique_ptr<Display>> opened) {
  if (!opened) return opened.error();
  return std::unique_ptr<Backend>(std::move(*opened));
}

Result<std::unique_ptr<Backend>> OpenX11(const CommandLine& options,
                                         const BeforeDriverLoads& prepare) {
  // An empty display name is handed on as a null pointer; otherwise the pointer borrows from
  // options, which must outlive the call.
  const X11Options& own = options.x11;
  return AsBackend(X11Backend::open({.placement = PlacementOf(options.mode),
                                     .windowId = options.windowId,
                                     .fullscreen = options.fullscreen,
                                     .width = options.width,
                                     .height = options.height,
                                     .sizeGiven = options.sizeGiven,
                                     .options = own,
                                     .missingWindowQuits = options.underXScreenSaver,
                                     .beforeDriverLoads = prepare,
                                     .report = ReportError},
                                    own.display.empty() ? nullptr : own.display.c_str()));
}

// --root on Wayland is the screen saver's layer on every output, --wallpaper
// the background layer of every output or of the one a host names.
Result<std::unique_ptr<Backend>> OpenWayland(const CommandLine& options,
                                             const BeforeDriverLoads& prepare) {
  return AsBackend(WaylandBackend::open({.placement = PlacementOf(options.mode),
                                         .fullscreen = options.fullscreen,
                                         .options = options.wayland,
                                         .width = options.width,
                                         .height = options.height,
                                         .beforeDriverLoads = prepare}));
}

Result<std::unique_ptr<Backend>> OpenHeadless(const CommandLine& options,
                                              const BeforeDriverLoads& prepare) {
  return AsBackend(HeadlessBackend::open(
      {.width = options.width, .height = options.height, .beforeDriverLoads = prepare}));
}

// The last row doubles as the fallback of OpenerOf, so a row added at the end changes what an
// unlisted id gets.
constexpr Opener kOpeners[] = {
    {.id = BackendId::X11, .sink = PresentSink::make, .open = OpenX11},
    {.id = BackendId::Wayland, .sink = PresentSink::make, .open = OpenWayland},
    {.id = BackendId::Headless, .sink = WriteSink::make, .open = OpenHeadless},
};

}  // namespace

const Opener& OpenerOf(BackendId id) {
  const auto* found = std::find_if(std::begin(kOpeners), std::end(kOpeners),
                                   [id](const Opener& row) { return row.id == id; });
  return found != std::end(kOpeners) ? *found : kOpeners[std::size(kOpeners) - 1];
}

// Everything the hook needs is copied out here, so it holds no reference to options or sink. No
// view exists yet to ask for its interval, hence the default; a delay of 0 counts as given and is
// kept.
BeforeDriverLoads PrepareDriver(const Options& options, const FrameSink& sink) {
  const std::chrono::microseconds interval = options.delay.value_or(kSaversInterval);
  const bool fast = options.fast;
  const SinkThreads threads = sink.threads();
  const int frameBuffers = sink.frameBuffers();
  return [=](int width, int height, int surfaces) -> Result<void> {
    // Zero surfaces count as one, so the pixel count and the memory estimate never drop to
    // nothing.
    const int drawn = std::max(surfaces, 1);
    // --fast keeps llvmpipe's own threads: its frames go as fast as the
    // driver and the writers can make them.
    if (!fast) SetDriverThreads(static_cast<long long>(width) * height * drawn, interval);
    // Comes after the thread count is chosen, which it may lower, and before the address-space
    // check, which counts a stack for each driver thread that remains. The 1 is the loop's own
    // thread: with 4 planned and 1 kept, 2 threads are reserved here but 5 stacks are counted
    // below.
    FitDriverThreads(1 + threads.kept);
    return FitAddressSpace({.width = width,
                            .height = height,
                            .surfaces = drawn,
                            .frameBuffers = frameBuffers,
                            .engineThreads = 1 + threads.planned});
  };
}
