// What the user asks of the X11 backend alone: plain data, no native type.
// The engine's option rows for X11 fill it and its opening hands it whole to
// X11Backend in the target (the display to X11Backend::open).
#pragma once

#include <optional>
#include <string>

#include "platform/display/WindowPlace.h"
#include "platform/display/x11/X11Visual.h"

struct X11Options {
  std::string display;               // --display; empty: $DISPLAY
  X11Visual visual;                  // --visual: the own window's
  std::optional<WindowPlace> place;  // --geometry's +X+Y; none: the window manager chooses
};
