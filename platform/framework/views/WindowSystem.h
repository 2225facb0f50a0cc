// The window system's side of the host protocol, called by the engine's
// display loops: what a size change, an expose and a finished frame mean for
// a saver view and its GL surfaces. All on the engine's one thread.
#pragma once

#include "platform/framework/foundation/Geometry.h"

class NSOpenGLView;
class ScreenSaverView;

// setFrameSize on the saver view (which sizes its surface), then update and
// reshape on each OpenGL subview. scale is pixels per point (HiDPI).
void WindowSizeChanged(ScreenSaverView& view, NSSize size, float scale);
// The window system asks each OpenGL subview to draw (drawRect with its bounds).
void WindowExposed(ScreenSaverView& view);
// Presents what each OpenGL subview's context flushed.
void PresentFrame(ScreenSaverView& view);
// The first OpenGL subview, or null.
NSOpenGLView* FirstOpenGLSubview(const ScreenSaverView& view);
