// llvmpipe's raster thread count (LP_NUM_THREADS), set by a fixed rule
// before the driver reads its environment: the one hook every backend calls
// once it knows the size it will draw at calls SetDriverThreads (not with
// --fast). A frame that one thread shades well within the
// interval is cheapest drawn on the calling thread alone (no raster
// threads: nothing handed over, nothing waited for); a larger one is split
// over about one thread per share of pixels the table below gives, never
// more than the usable CPUs (UsableCpus.h). docs/performance.md has the
// measurements.
//
// A value the user set, even empty, is left as it is (only a limit on
// processes may cut it: ResourceLimits.h). Another driver never reads the
// variable, so it is left alone too.
#pragma once

#include <chrono>

// The rule: llvmpipe's raster threads for drawing pixelsPerSecond on cpus
// usable CPUs; 0 draws on the calling thread.
int RuleRasterThreads(long long pixelsPerSecond, int cpus);

// Sets LP_NUM_THREADS by the rule for pixelsPerFrame drawn every interval,
// unless it is set already.
void SetDriverThreads(long long pixelsPerFrame, std::chrono::microseconds interval);

// The raster threads llvmpipe starts with the environment as it is now:
// LP_NUM_THREADS read as llvmpipe reads it (C's base prefixes, digits up to
// the first that is not one, the value taken as a 32-bit unsigned one, so
// -1 is the most), else, or with no digits, one per CPU in the affinity
// mask (none on one); never more than its most, 32.
int DriversRasterThreads();
