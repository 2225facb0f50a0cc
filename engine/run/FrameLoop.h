// The one frame loop, whatever the backend: the row the options chose opens
// its display (a window of its own, the root or XScreenSaver's window, an
// existing window, every output's screen-saver layer, or the headless
// display's one offscreen target) with the driver prepared in the one hook,
// and its frames go to the row's sink (presented, or read back and written).
// main calls it with a loaded bundle; it returns the process exit code: 0
// when done (its frames drawn, closed, stopped by a signal, its window
// gone), 1 when the output, the display or the view cannot be had, a frame
// cannot be read back or written, or the display is lost (X11 and Wayland
// alike: the pump says so, the views go first).
#pragma once

struct CommandLine;
class SaverModule;

int RunFrames(const CommandLine& options, SaverModule& host);
