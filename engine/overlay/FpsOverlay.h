// --fps on screen: the engine draws the frame rate and CPU load over the
// module's frame, white on a black box in the bottom-left corner, after the
// module drew and before the frame is presented or read back. It saves and
// restores every piece of GL state it touches, so the module's next frame
// comes out as it would without it. The frame loop owns one with --fps and calls
// frameDone then drawOver for each frame, drawOver alone for a redraw.
#pragma once

#include "engine/overlay/FpsMeter.h"

class ScreenSaverView;

// Where the text goes, in pixels from the drawable's bottom-left corner (GL
// window coordinates), and how many pixels one font pixel takes. The box is
// the same whatever the text says: only pixels inside it change.
struct OverlayBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int scale = 1;
};
OverlayBox FpsOverlayBox(int pixelWidth, int pixelHeight);

// Draws text (lines split by '\n', at most FpsMeter's lines and columns) in
// the box on the current GL context, whose drawable is this many pixels.
void DrawFpsText(const char* text, int pixelWidth, int pixelHeight);

class FpsOverlay {
 public:
  explicit FpsOverlay(FpsMeter::Clock::time_point start);

  void frameDone(FpsMeter::Clock::time_point now);
  // The window is shown again after a time hidden (FpsMeter::restart).
  void restart(FpsMeter::Clock::time_point now);
  // Over what the view's OpenGL surface holds, made current first.
  void drawOver(const ScreenSaverView& view) const;
  [[nodiscard]] const char* text() const { return _meter.text(); }

 private:
  FpsMeter _meter;
};
