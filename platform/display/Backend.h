// A display backend with places to draw, which a window system shows (X11,
// Wayland) or none does (headless): the engine's one frame loop opens one,
// sleeps on it between frames, pumps its events into the views it made for
// each target, and asks it which targets want a frame. Every call is made on the engine's one
// thread.
#pragma once

#include <ctime>

#include "platform/framework/foundation/Geometry.h"
#include "platform/framework/foundation/Result.h"
#include "platform/framework/views/GLBackend.h"

// One place to draw: a window, or one output's screen-saver surface. Ids are
// small, never reused while the display lives.
using TargetId = int;

// Where a pump delivers what the window system said, in the order it
// happened. Sizes are in pixels (the view's backing scale is always 1).
class WindowEvents {
 public:
  WindowEvents() = default;
  WindowEvents(const WindowEvents&) = delete;
  WindowEvents& operator=(const WindowEvents&) = delete;
  virtual ~WindowEvents() = default;

  // A new target is ready to draw: the receiver makes its view now (the
  // display has selected it, so the view's surface goes there).
  virtual void targetAppeared(TargetId target, NSSize pixels) = 0;
  // The target is going: the receiver destroys its view before returning.
  virtual void targetGone(TargetId target) = 0;
  virtual void targetResized(TargetId target, NSSize pixels) = 0;
  // The window system needs the target's picture again.
  virtual void targetExposed(TargetId target) = 0;
  // Nothing of the target can be seen now (unmapped, iconified, covered), or
  // it can be again: the receiver stops and starts its view's animation.
  // Only a display that knows when its targets are seen says so.
  virtual void targetHidden(TargetId target) = 0;
  virtual void targetShown(TargetId target) = 0;
  // The user or the window system asked to end (close, a key, input on a saver).
  virtual void quitRequested() = 0;
};

class Backend : public GLBackend {
 public:
  // Surfaces created from now on draw to target.
  virtual void selectTarget(TargetId target) = 0;
  // False while the window system has not asked for the target's next frame
  // (it is hidden, covered, or has not shown the last one yet).
  [[nodiscard]] virtual bool wantsFrame(TargetId target) const = 0;
  // Sends what is buffered, then sleeps until the window system has
  // something for us, timeout passes (null: no timeout), wakeFd (when not
  // negative) is readable or a signal arrives.
  virtual void waitForEvents(const timespec* timeout, int wakeFd) = 0;
  // Delivers every event that has arrived, without blocking. An error when
  // the connection to the window system is lost.
  virtual Result<void> pumpEvents(WindowEvents& events) = 0;
};
