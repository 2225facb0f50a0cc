// A run under resource limits. The GL driver survives neither running out of
// address space (ulimit -v: it crashes inside context creation) nor failing
// to start one of its raster threads (ulimit -u: it waits for ever on the
// thread that never started), so the engine fits the run to them before the
// driver loads: for the address space once the size drawn and the driver's
// thread count are settled, and for the threads just before: both in the
// one hook every backend calls before its driver loads (engine/run/Openers).
#pragma once

#include "platform/framework/foundation/Result.h"

// What a run draws: surfaces of width x height, each with frameBuffers
// buffers of its size in the driver (a window's drawable and the image its
// present sends), and engineThreads threads of the engine's own beside the
// driver's.
struct RunFootprint {
  int width = 0;
  int height = 0;
  int surfaces = 1;
  int frameBuffers = 1;
  int engineThreads = 1;
};

// Nothing to do without a limit. Under one, malloc keeps to one arena (each
// thread's own would reserve 64 MiB of it); an error naming the limit and
// about what the run needs when it is too small.
Result<void> FitAddressSpace(const RunFootprint& run);

// Nothing to do without a limit on processes. Under one, the driver's
// raster threads (LP_NUM_THREADS as llvmpipe reads it, whoever set it, or
// its own count) are cut to what the limit leaves beside the user's threads
// now running (counted in /proc, none started to find out) and ownThreads
// of the engine's: none, at worst, and the driver then draws on the calling
// thread. A count that fits is left as it is.
void FitDriverThreads(int ownThreads);

// Whether the address space is limited (ulimit -v).
bool AddressSpaceLimited();
