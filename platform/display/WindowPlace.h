// Where a window of the program's own asks to be put on the screen, as X's
// -geometry gives it: the engine's parser reads it into the X11 block
// (x11/X11Options.h), by which the X11 backend places the window. Wayland has
// no such request.
#pragma once

struct WindowPlace {
  int x = 0;  // from the left edge, or from the right edge when fromRight
  int y = 0;  // from the top edge, or from the bottom edge when fromBottom
  bool fromRight = false;
  bool fromBottom = false;
};
