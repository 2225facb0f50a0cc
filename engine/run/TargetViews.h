// The frame loop's views, one per target of its backend (one window
// on X11; the window, or one per output's screen-saver layer, on Wayland;
// the one offscreen target headless):
// made, resized, exposed and destroyed as the display's pump says, and drawn
// together when a frame is due, each frame handed to the run's sink. The
// frame loop owns one for the life of its display; the views go before the
// display does.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/display/Backend.h"

struct Options;
class FpsOverlay;
class FrameSink;
class SaverModule;
class ScreenSaverView;

class TargetViews final : public WindowEvents {
 public:
  TargetViews(const Options& options, SaverModule& saver, Backend& backend);
  ~TargetViews() override;  // destroys every view

  void targetAppeared(TargetId target, NSSize pixels) override;
  void targetGone(TargetId target) override;
  void targetResized(TargetId target, NSSize pixels) override;
  void targetExposed(TargetId target) override;
  // A hidden target's view is not animated, drawn or redrawn until shown.
  void targetHidden(TargetId target) override;
  void targetShown(TargetId target) override;
  void quitRequested() override { _quit = true; }

  // Starts the animation of every view not hidden, and of each made or
  // shown from now on.
  void startAnimation();
  // True once after a hidden target was shown again: the frames' pacing
  // starts afresh from then.
  bool takeShownAgain();
  // True when a target the display wants a frame for has a view.
  [[nodiscard]] bool anyWantsFrame() const;
  // Animates and draws one frame (number frame of the run, begun at began)
  // on every view whose target wants one and whose context can be made
  // current, with overlay (when not null) drawn over each, and hands each to
  // sink; allocates nothing. How many were drawn, or the sink's error.
  Result<int> drawFrame(const FpsOverlay* overlay, FrameSink& sink, int frame,
                        std::chrono::steady_clock::time_point began);
  // Draws the current frame again on the exposed views, unless the frame
  // due now paints them anyway, and hands them to sink.
  void redrawExposed(bool frameDue, const FpsOverlay* overlay, FrameSink& sink);

  // The first view, or null while there is none.
  [[nodiscard]] ScreenSaverView* first() const;
  // Asked to end by the user or the window system, or a view failed.
  [[nodiscard]] bool ended() const { return _quit || _error.has_value(); }
  // Why a view could not be made, if one could not.
  [[nodiscard]] const std::optional<Error>& error() const { return _error; }

 private:
  struct Slot {
    TargetId target;
    ScreenSaverView* view;
    bool exposed;
    bool hidden;
  };
  Slot* find(TargetId target);

  const Options& _options;
  SaverModule& _saver;
  Backend& _backend;
  std::vector<Slot> _slots;
  bool _animating = false;
  bool _shownAgain = false;
  bool _quit = false;
  std::optional<Error> _error;
};
