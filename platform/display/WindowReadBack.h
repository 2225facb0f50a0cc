// Reading a window's drawable back, shared by the X11 and Wayland surfaces:
// rows [top, top + rows) of the current context's buffer, top row first, in
// RGBA. The caller has made its context current on the drawable.
#pragma once

#include "platform/framework/foundation/Result.h"

struct RgbaImage;

// buffer is the OpenGL read buffer (GL_BACK or GL_FRONT); width and height
// are the drawable's size in pixels.
Result<void> ReadWindowRows(unsigned buffer, int width, int height, int top, int rows,
                            RgbaImage& out);
