// Display modes: the saver in a window of its own (full screen with
// --fullscreen), on the root or XScreenSaver's window, or in an existing
// window. main calls it when a display was chosen; it returns the process
// exit code: 0 when closed, stopped by a signal, done with --frames or its
// window gone, 1 when the display or the view cannot be had or the display
// is lost (X11 and Wayland alike: the pump says so, the views go first).
#pragma once

#include "platform/foundation/Geometry.h"

struct Options;
class SaverHost;

int RunWindow(const Options& options, SaverHost& host);

// The view is a preview when asked with --preview, and when it goes into an
// existing window no bigger than a settings dialog's preview area
// (640 x 480): that is what XScreenSaver's settings do with --window-id.
bool IsPreview(const Options& options, NSSize windowSize);
