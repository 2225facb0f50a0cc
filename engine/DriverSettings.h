// llvmpipe's thread count (LP_NUM_THREADS) and vector width
// (LP_NATIVE_VECTOR_WIDTH), chosen by measurement before any GL library
// reads its environment: main calls ChooseDriverSettings for paced headless
// runs, the window backends once they know the size they will draw at and
// before they load the driver.
//
// The choice is the setting with the least CPU per frame whose frames are
// drawn within the budget (kSafeShare of the frame interval), else the
// quickest; measured by a short calibration of the real draw pass in child
// processes (engine/DriverCalibration.h, engine/DriverSearch.h) the first
// time a frame size, budget, machine, driver and driver environment are
// seen, and cached (engine/DriverCache.h). A setting the user made (even
// empty) is never changed and is measured as it is. On another driver than
// llvmpipe nothing is set. Nothing is calibrated under a limit on the
// address space (ulimit -v), or on processes (ulimit -u) that would not let
// llvmpipe start a thread per CPU: the fit to the limit decides then.
//
// BRISALTO_CALIBRATION=report prints how the choice was made; =every
// measures every setting (no short search, no cache) and prints each, for
// the bench.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/DriverSearch.h"

struct Options;

// The time a frame may take: share of the interval (the view's own when none).
// Or, for frames written to files as fast as they can be (--fast), the
// writers' pace: kWriterShare of one frame's encoding over their number.
struct FrameBudget {
  std::optional<std::chrono::microseconds> interval{};
  double share = kSafeShare;
  int writers = 0;  // the frames' writer threads, when they set the pace
};

struct DriverTarget {
  std::string bundlePath;
  int width = 0;  // the frame's size in pixels
  int height = 0;
  bool preview = false;
  FrameBudget budget;
};

// The run's target: its bundle (options.bundlePath, resolved), a frame of
// width x height, and surfaces of them drawn in each interval sharing the
// budget (the outputs of Wayland's screen saver).
DriverTarget DriverTargetFor(const Options& options, int width, int height, int surfaces);

// Sets what was chosen (or cached) into this process's environment, or
// nothing when the user set both, the driver is not llvmpipe, or every
// measurement failed. Silent unless BRISALTO_CALIBRATION asks.
void ChooseDriverSettings(const DriverTarget& target);

// With BRISALTO_CALIBRATION=report: the renderer the driver names in the
// current context, which says the vector width in force.
void ReportRendererInUse();
