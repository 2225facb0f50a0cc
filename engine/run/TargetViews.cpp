#include "engine/run/TargetViews.h"

#include <algorithm>
#include <utility>

#include "engine/options/Options.h"
#include "engine/overlay/FpsOverlay.h"
#include "engine/run/FrameSink.h"
#include "engine/saver/SaverModule.h"
#include "platform/framework/views/NSOpenGLView.h"
#include "platform/framework/views/ScreenSaverView.h"
#include "platform/framework/views/WindowSystem.h"

namespace {
// Sizes from the backends are pixels already: one point is one pixel.
constexpr float kBackingScale = 1.0f;
// More outputs than anyone has: the slots never grow while frames are drawn.
constexpr std::size_t kUsualTargets = 16;
constexpr NSSize kLargestPreview{640, 480};

// The view is a preview when asked with --preview, and when it goes into an
// existing window no bigger than a settings dialog's preview area
// (640 x 480): that is what XScreenSaver's settings do with --window-id.
bool IsPreview(const Options& options, NSSize windowSize) {
  if (options.preview) return true;
  return options.mode == RunMode::WindowId && windowSize.width <= kLargestPreview.width &&
         windowSize.height <= kLargestPreview.height;
}

// A view is drawn only with its context current and working. The module
// makes its texture at its first draw and loads its picture into it once it
// has a name; with no context there is no name, and it would load the
// picture again at every frame (a window gone under the view does that).
bool MadeCurrent(const ScreenSaverView& view) {
  const NSOpenGLView* glView = FirstOpenGLSubview(view);
  return glView != nullptr && glView->openGLContext() != nullptr &&
         glView->openGLContext()->surface().makeCurrent();
}
}  // namespace

TargetViews::TargetViews(const Options& options, SaverModule& saver, Backend& backend)
    : _options(options), _saver(saver), _backend(backend) {
  _slots.reserve(kUsualTargets);
}

TargetViews::~TargetViews() { _saver.destroyView(); }

TargetViews::Slot* TargetViews::find(TargetId target) {
  const auto found = std::find_if(_slots.begin(), _slots.end(),
                                  [target](const Slot& s) { return s.target == target; });
  return found != _slots.end() ? &*found : nullptr;
}

void TargetViews::targetAppeared(TargetId target, NSSize pixels) {
  _backend.selectTarget(target);
  const Result<ScreenSaverView*> made =
      _saver.addView(_backend, pixels, IsPreview(_options, pixels));
  if (!made) {
    if (!_error) _error = made.error();
    return;
  }
  ScreenSaverView* view = *made;
  WindowSizeChanged(*view, pixels, kBackingScale);
  if (_animating) view->startAnimation();
  _slots.push_back(Slot{target, view, false, false});
}

void TargetViews::targetGone(TargetId target) {
  if (Slot* slot = find(target)) {
    _saver.removeView(slot->view);
    _slots.erase(_slots.begin() + (slot - _slots.data()));
  }
}

void TargetViews::targetResized(TargetId target, NSSize pixels) {
  if (Slot* slot = find(target)) WindowSizeChanged(*slot->view, pixels, kBackingScale);
}

void TargetViews::targetExposed(TargetId target) {
  if (Slot* slot = find(target)) slot->exposed = true;
}

void TargetViews::targetHidden(TargetId target) {
  Slot* slot = find(target);
  if (slot == nullptr || slot->hidden) return;
  slot->hidden = true;
  if (_animating) slot->view->stopAnimation();
}

void TargetViews::targetShown(TargetId target) {
  Slot* slot = find(target);
  if (slot == nullptr || !slot->hidden) return;
  slot->hidden = false;
  if (_animating) slot->view->startAnimation();
  _shownAgain = true;
}

void TargetViews::startAnimation() {
  _animating = true;
  for (const Slot& slot : _slots) {
    if (!slot.hidden) slot.view->startAnimation();
  }
}

bool TargetViews::takeShownAgain() { return std::exchange(_shownAgain, false); }

bool TargetViews::anyWantsFrame() const {
  return std::any_of(_slots.begin(), _slots.end(),
                     [this](const Slot& s) { return _backend.wantsFrame(s.target); });
}

Result<int> TargetViews::drawFrame(const FpsOverlay* overlay, FrameSink& sink, int frame,
                                   std::chrono::steady_clock::time_point began) {
  int drawn = 0;
  for (Slot& slot : _slots) {
    if (!_backend.wantsFrame(slot.target) || !MadeCurrent(*slot.view)) continue;
    slot.view->animateOneFrame();
    if (overlay != nullptr) overlay->drawOver(*slot.view);
    if (Result<void> taken = sink.take(*slot.view, frame, began); !taken) return taken.error();
    slot.exposed = false;
    ++drawn;
  }
  return drawn;
}

void TargetViews::redrawExposed(bool frameDue, const FpsOverlay* overlay, FrameSink& sink) {
  for (Slot& slot : _slots) {
    if (slot.exposed && !slot.hidden && !(frameDue && _backend.wantsFrame(slot.target)) &&
        MadeCurrent(*slot.view)) {
      WindowExposed(*slot.view);
      if (overlay != nullptr) overlay->drawOver(*slot.view);
      sink.retake(*slot.view);
    }
    slot.exposed = false;
  }
}

ScreenSaverView* TargetViews::first() const {
  return _slots.empty() ? nullptr : _slots.front().view;
}
