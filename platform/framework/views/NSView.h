// The view hierarchy of the window-system stand-in. A view has a frame, its
// bounds, a visible rectangle, a superview and the subviews it owns:
// addSubview takes ownership and hands back the plain pointer the caller
// keeps; nobody else owns a view. Views are neither copied nor moved.
#pragma once

#include <memory>
#include <vector>

#include "platform/framework/foundation/Geometry.h"

class NSView {
 public:
  NSView() = default;
  NSView(const NSView&) = delete;
  NSView& operator=(const NSView&) = delete;
  NSView(NSView&&) = delete;
  NSView& operator=(NSView&&) = delete;
  virtual ~NSView();

  // Sets the frame (and bounds to its size); returns this.
  NSView* initWithFrame(NSRect frame);

  [[nodiscard]] NSRect frame() const;
  [[nodiscard]] NSRect bounds() const;  // origin 0, 0 and the frame's size
  // The part of the bounds the window shows; the bounds unless the window
  // system set it otherwise with setVisibleRect.
  [[nodiscard]] NSRect visibleRect() const;
  void setVisibleRect(NSRect rect);
  virtual void setFrameSize(NSSize size);
  // Points to pixels: 1 unless the window system says the screen is denser.
  [[nodiscard]] float backingScaleFactor() const;
  void setBackingScaleFactor(float scale);

  // Called with the focus locked on this view; the base draws nothing.
  virtual void drawRect(NSRect rect);
  void lockFocus();
  void unlockFocus();
  [[nodiscard]] bool isFocusLocked() const;

  [[nodiscard]] NSView* superview() const;
  [[nodiscard]] const std::vector<std::unique_ptr<NSView>>& subviews() const;
  template <class View>
  View* addSubview(std::unique_ptr<View> view) {
    View* plain = view.get();
    adoptSubview(std::unique_ptr<NSView>(std::move(view)));
    return plain;
  }

 private:
  void adoptSubview(std::unique_ptr<NSView> view);

  NSRect _frame{};
  NSRect _visibleRect{};
  bool _visibleRectSet = false;
  float _backingScale = 1;
  int _focusDepth = 0;
  NSView* _superview = nullptr;
  std::vector<std::unique_ptr<NSView>> _subviews;
};
