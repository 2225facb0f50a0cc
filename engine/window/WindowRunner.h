// Display modes: the saver in a window of its own (full screen with
// --fullscreen), on the root or XScreenSaver's window, or in an existing
// window. main calls it when a display was chosen; it returns the process
// exit code: 0 when closed, stopped by a signal or done with --frames, 1
// when the display or the view cannot be had. A display lost while running
// ends the process from inside the backend (message, exit code 1).
#pragma once

struct Options;
class SaverHost;

int RunWindow(const Options& options, SaverHost& host);
