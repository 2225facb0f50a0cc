// The choice of llvmpipe's thread count and vector width from measurements:
// the setting with the least CPU per frame whose frames are drawn within the
// budget, or the quickest when none is. Measuring is the caller's (a child
// process per setting); this is only the order of the search and the rule.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "engine/DriverMeasurement.h"

// The share of the frame interval a frame may take to draw. Half: the
// calibration draws on a machine as quiet as it is at that moment, without
// the present or read-back, and a saver runs for hours beside other work; a
// frame drawn in half the interval still keeps the rate when the CPUs are
// half as available as they were while measuring, or when the clock drops.
inline constexpr double kSafeShare = 0.5;

// Frames written to files come no faster than the writers encode them: the
// render thread (drawing and reading back) is given this share of their
// pace, the encoding time divided by their number. Less than all of it, as
// every rasteriser thread the driver runs takes CPU from the writers.
inline constexpr double kWriterShare = 0.8;

struct SearchSpace {
  bool userThreads = false;  // LP_NUM_THREADS is the user's: never set, measured as it is
  bool userWidth = false;    // LP_NATIVE_VECTOR_WIDTH likewise
  int mostThreads = 1;       // the largest thread count tried (the usable CPUs)
  // The time a frame may take; none: kSafeShare of the view's own interval.
  std::optional<std::chrono::nanoseconds> budget{};
  bool everySetting = false;  // measure every candidate, not the short search (for the bench)
  // Frames written on this many writers (0: shown): the budget is their pace.
  int writers = 0;
};

struct Trial {
  DriverSetting setting{};
  Measurement measured{};
  bool counted = false;  // measured, and its frame the same as the reference's
};

struct SearchResult {
  enum class Outcome { kNothing, kNotLlvmpipe, kChosen };
  Outcome outcome = Outcome::kNothing;
  DriverSetting choice{};
  std::chrono::nanoseconds budget{};
  std::vector<Trial> trials{};  // as measured; the first is the reference
  bool cutShort = false;        // measure gave up before the search was done
};

// A measurement of one setting, or none to end the search now (out of time,
// or the process asked to stop).
using MeasureSetting = std::function<std::optional<Measurement>(const DriverSetting&)>;

// The reference first: the user's settings and llvmpipe's own vector width,
// with the most threads (llvmpipe's own choice, near enough). Unless it
// fails (nothing) or is not llvmpipe, then for each vector width (the
// native one the reference names, and 128) thread counts from 0 upward,
// stopping once one is within the budget and the next costs more CPU. When
// even the reference misses the budget, only the most threads are tried at
// each width: fewer would be slower still.
SearchResult SearchDriverSettings(const SearchSpace& space, const MeasureSetting& measure);

// The choice among counted trials: least CPU within budget, else least wall.
std::optional<DriverSetting> ChooseAmong(const std::vector<Trial>& trials,
                                         std::chrono::nanoseconds budget);
