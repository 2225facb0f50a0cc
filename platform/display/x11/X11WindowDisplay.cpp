/*
 * Turns what X11Display reads from the server into WindowEvents calls, remembering in _announced
 * and _shown what the loop has already been told.
 */
#include "platform/display/x11/X11WindowDisplay.h"

namespace {
// The one target an X display has.
constexpr TargetId kWindow = 0;
// Long enough to mean "until something happens" for a ppoll timeout.
constexpr timespec kAnHour{3600, 0};
}  // namespace

Result<std::unique_ptr<X11WindowDisplay>> X11WindowDisplay::open(const X11Target& target,
                                                                 const char* displayName) {
  Result<std::unique_ptr<X11Display>> x11 = X11Display::open(target, displayName);
  if (!x11) return x11.error();
  return std::unique_ptr<X11WindowDisplay>(new X11WindowDisplay(std::move(*x11)));
}
void X11WindowDisplay::waitForEvents(const timespec* timeout, int wakeFd) {
  // A null timeout waits an hour at most, so a return does not prove that anything happened.
  _x11->waitForEvents(timeout != nullptr ? *timeout : kAnHour, wakeFd);
}

Result<void> X11WindowDisplay::pumpEvents(WindowEvents& events) {
  // Announced before X is read, so a size change found in this same pump still follows as
  // targetResized.
  if (!_announced) {
    _announced = true;
    events.targetAppeared(kWindow, _x11->windowSize());
  }
  const X11Events x = _x11->pumpEvents();
  if (x.quit) {
    events.quitRequested();
    return {};
  }
  if (x.sizeChanged) events.targetResized(kWindow, x.size);
  // _shown starts true, so a window unseen at the first pump is reported hidden.
  if (_x11->shown() != _shown) {
    _shown = !_shown;
    if (_shown) {
      events.targetShown(kWindow);
    } else {
      events.targetHidden(kWindow);
    }
  }
  if (x.exposed) events.targetExposed(kWindow);
  return {};
}
