// What the environment says about the displays there are, for the option
// parser to choose a backend from. main reads it once, before parsing.
#pragma once

#include "engine/options/Options.h"

// DISPLAY, XSCREENSAVER_WINDOW and WAYLAND_DISPLAY; without WAYLAND_DISPLAY
// a compositor still counts when WAYLAND_SOCKET hands one over or its
// default socket ($XDG_RUNTIME_DIR/wayland-0) is there, as Wayland clients
// connect to it then.
Environment ReadEnvironment();
