/*
 * Keeps the state of one view and the tree it belongs to: a parent owns its subviews, and each
 * subview points back to it without owning it.
 */
#include "platform/framework/views/NSView.h"

NSView::~NSView() = default;

NSView* NSView::initWithFrame(NSRect frame) {
  _frame = frame;
  return this;
}

NSRect NSView::frame() const { return _frame; }

NSRect NSView::bounds() const { return NSRect{NSPoint{}, _frame.size}; }

// Until a rectangle is set this follows the frame's size; afterwards the set one stays, even when
// setFrameSize changes the bounds.
NSRect NSView::visibleRect() const { return _visibleRectSet ? _visibleRect : bounds(); }

void NSView::setVisibleRect(NSRect rect) {
  _visibleRect = rect;
  _visibleRectSet = true;
}

void NSView::setFrameSize(NSSize size) { _frame.size = size; }

float NSView::backingScaleFactor() const { return _backingScale; }

void NSView::setBackingScaleFactor(float scale) { _backingScale = scale; }

void NSView::drawRect(NSRect /*rect*/) {}

void NSView::lockFocus() { ++_focusDepth; }

void NSView::unlockFocus() {
  // Locks nest, so two locks need two unlocks; a surplus unlock is ignored.
  if (_focusDepth > 0) {
    --_focusDepth;
  }
}

bool NSView::isFocusLocked() const { return _focusDepth > 0; }

NSView* NSView::superview() const { return _superview; }

const std::vector<std::unique_ptr<NSView>>& NSView::subviews() const { return _subviews; }

void NSView::adoptSubview(std::unique_ptr<NSView> view) {
  if (view == nullptr) {
    return;
  }
  view->_superview = this;
  _subviews.push_back(std::move(view));
}
