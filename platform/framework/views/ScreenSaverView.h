// The screen saver framework's base view. The host (the engine) creates the
// principal class, calls initWithFrame(frame, isPreview), sizes it with
// setFrameSize, brackets animation with startAnimation / stopAnimation and,
// while animating, calls animateOneFrame once per animationTimeInterval.
// Order the host keeps: init, setFrameSize, startAnimation, frames,
// stopAnimation, destruction. No call may throw across the module boundary.
#pragma once

#include "platform/framework/views/NSView.h"

class NSWindow;  // configuration sheets do not exist here

class ScreenSaverView : public NSView {
 public:
  // Returns this, or null when the view cannot be made.
  virtual ScreenSaverView* initWithFrame(NSRect frame, bool isPreview);

  void setAnimationTimeInterval(double seconds);
  [[nodiscard]] double animationTimeInterval() const;
  virtual void startAnimation();
  virtual void stopAnimation();
  [[nodiscard]] bool isAnimating() const;
  virtual void animateOneFrame();

  // "Clears the view to black": the view has no drawable of its own, only
  // its GL subviews over a window whose background is black, so this draws
  // nothing and leaves the GL frame and the current context alone.
  void drawRect(NSRect rect) override;

  virtual bool hasConfigureSheet();
  virtual NSWindow* configureSheet();
  [[nodiscard]] bool isPreview() const;

 private:
  double _animationTimeInterval = 1.0 / 30.0;
  bool _animating = false;
  bool _preview = false;
};
