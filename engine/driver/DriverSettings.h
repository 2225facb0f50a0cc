// llvmpipe's raster thread count (LP_NUM_THREADS), set by a fixed rule
// before the driver reads its environment: the one hook every backend calls
// once it knows the size it will draw at calls SetDriverThreads (not with
// --fast). A frame that one thread shades well within the
// interval is cheapest drawn on the calling thread alone (no raster
// threads: nothing handed over, nothing waited for); a larger one is split
// over about one thread per share of pixels the table below gives, never
// more than the usable CPUs. docs/performance.md has the measurements.
//
// A value the user set, even empty, is left as it is. Another driver never
// reads the variable, so it is left alone too.
#pragma once

#include <chrono>

// The rule: llvmpipe's raster threads for drawing pixelsPerSecond on cpus
// usable CPUs; 0 draws on the calling thread.
int RuleRasterThreads(long long pixelsPerSecond, int cpus);

// The CPUs this process may run on (its affinity), at least 1.
int UsableCpus();

// Sets LP_NUM_THREADS by the rule for pixelsPerFrame drawn every interval,
// unless it is set already.
void SetDriverThreads(long long pixelsPerFrame, std::chrono::microseconds interval);
