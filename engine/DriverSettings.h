// The engine's defaults for the GL driver, applied before any GL library
// reads its environment: main calls ApplyDriverDefaults for headless runs
// with the frame size, the window backend calls it once it knows its
// window's size and before it loads the driver.
#pragma once

// llvmpipe rasterises on LP_NUM_THREADS threads (default: one per CPU).
// Each thread it wakes for a frame costs CPU even with little to draw, and a
// saver has a whole frame interval to finish in, so it gets the fewest
// threads that still keep a frame of this many pixels well inside 1/30 s.
int FrugalRasterThreads(long long pixels, unsigned cpus);

// Sets LP_NUM_THREADS to the frugal count for frames of pixels unless the
// user has set it (to anything, even empty): their driver settings win.
// Harmless on hardware drivers, which do not read it.
void ApplyDriverDefaults(long long pixels);
