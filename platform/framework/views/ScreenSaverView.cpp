#include "platform/framework/views/ScreenSaverView.h"

ScreenSaverView* ScreenSaverView::initWithFrame(NSRect frame, bool isPreview) {
  NSView::initWithFrame(frame);
  _preview = isPreview;
  return this;
}

void ScreenSaverView::setAnimationTimeInterval(double seconds) { _animationTimeInterval = seconds; }

double ScreenSaverView::animationTimeInterval() const { return _animationTimeInterval; }

void ScreenSaverView::startAnimation() { _animating = true; }

void ScreenSaverView::stopAnimation() { _animating = false; }

bool ScreenSaverView::isAnimating() const { return _animating; }

void ScreenSaverView::animateOneFrame() {}

// The saver view owns no drawable: everything inside its frame belongs to its
// OpenGL subviews, and the window behind them has a black background. So the
// black is already there, and painting here would only paint over the GL
// frame (a flicker) or disturb the module's GL state.
void ScreenSaverView::drawRect(NSRect /*rect*/) {}

bool ScreenSaverView::hasConfigureSheet() { return false; }

NSWindow* ScreenSaverView::configureSheet() { return nullptr; }

bool ScreenSaverView::isPreview() const { return _preview; }
