// The measurement of one driver setting: the module's real view drawn on a
// headless surface of the frame's size in a child process, so that the
// setting (llvmpipe reads its vector width once per process) is the
// child's alone and this process loads no GL driver. The child draws a few
// frames for the driver to compile its code, reads one back for its hash,
// then times several: wall and process CPU time per frame. It answers over
// a pipe and ends with _exit; one that crashes or hangs is a failed
// measurement. Call only before this process has loaded a GL driver.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/DriverMeasurement.h"

struct CalibrationTarget {
  std::string bundlePath;
  int width = 0;
  int height = 0;
  bool preview = false;
  // Frames written to files on this many writer threads (0: shown): each
  // timed frame is then read back too, as the render thread does.
  int writers = 0;
  // And one encoded as a writer does (the reference's: the writers' pace
  // is the same under every setting).
  bool timeEncoding = false;
};

// The measurement (failed when the child could not draw, crashed or did not
// answer in time), or none when a stop signal came or the deadline passed.
std::optional<Measurement> MeasureInChild(const CalibrationTarget& target,
                                          const DriverSetting& setting,
                                          std::chrono::steady_clock::time_point deadline);

// GL_RENDERER of the current context ("" without one).
std::string CurrentRenderer();
