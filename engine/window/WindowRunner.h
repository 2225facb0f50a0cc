// Display modes: the saver in a window of its own (full screen with
// --fullscreen), on the root or XScreenSaver's window, or in an existing
// window. main calls it when a display was chosen; it returns the process
// exit code: 0 when closed, stopped by a signal, done with --frames or its
// window gone, 1 when the display or the view cannot be had or the display
// is lost (X11 and Wayland alike: the pump says so, the views go first).
#pragma once

struct Options;
class SaverHost;

int RunWindow(const Options& options, SaverHost& host);
