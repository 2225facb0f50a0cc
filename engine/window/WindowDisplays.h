// Opens the window display the options chose (X11 or Wayland) for the
// target they name, with the engine's driver defaults applied before the
// GL driver loads. The window runner calls it once.
#pragma once

#include <memory>

#include "platform/display/WindowDisplay.h"

struct Options;

Result<std::unique_ptr<WindowDisplay>> OpenWindowDisplay(const Options& options);
