// Where a window of the program's own asks to be put on the screen, as X's
// -geometry gives it: the engine's options read it, the X11 backend places
// the window by it. Wayland has no such request and leaves it unread.
#pragma once

struct WindowPlace {
  int x = 0;  // from the left edge, or from the right edge when fromRight
  int y = 0;  // from the top edge, or from the bottom edge when fromBottom
  bool fromRight = false;
  bool fromBottom = false;
};
