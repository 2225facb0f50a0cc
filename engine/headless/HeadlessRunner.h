// Headless mode: renders the saver on an offscreen EGL surface and writes
// frame k (the picture after the k-th animateOneFrame) to DIR/frame-000k.png,
// or only the last frame to FILE.png. main calls it with a loaded bundle.
#pragma once

struct Options;
class SaverHost;

// The process exit code: 0 when the frames are written (also when a stop
// signal ended the render early), 1 when output or rendering fails.
int RunHeadless(const Options& options, SaverHost& host);
