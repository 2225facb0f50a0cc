// The view hierarchy: ownership of subviews, geometry and the drawing focus.
#include <gtest/gtest.h>

#include <memory>

#include "platform/framework/views/NSView.h"

namespace {

// Checks how NSView owns its children, derives its rectangles from the frame and nests focus
// locks. TrackedView reports its destruction through a flag it holds by reference, so the flag
// must be declared before the view's owner and outlive it.
class TrackedView : public NSView {
 public:
  explicit TrackedView(bool& destroyed) : _destroyed(destroyed) {}
  ~TrackedView() override { _destroyed = true; }

 private:
  bool& _destroyed;
};

TEST(ViewHierarchy, AddSubviewTakesOwnershipAndSetsTheSuperview) {
  bool destroyed = false;
  {
    NSView parent;
    // The pointer returned is not an owner; it is good only while parent lives.
    TrackedView* child = parent.addSubview(std::make_unique<TrackedView>(destroyed));
    ASSERT_EQ(parent.subviews().size(), 1U);
    EXPECT_EQ(parent.subviews()[0].get(), child);
    EXPECT_EQ(child->superview(), &parent);
    EXPECT_EQ(parent.superview(), nullptr);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(ViewHierarchy, AddingNoViewAddsNothing) {
  NSView parent;
  EXPECT_EQ(parent.addSubview(std::unique_ptr<NSView>()), nullptr);
  EXPECT_TRUE(parent.subviews().empty());
}

TEST(ViewHierarchy, BoundsAndVisibleRectFollowTheFrameSize) {
  NSView view;
  EXPECT_EQ(view.initWithFrame(NSRect{{3, 4}, {10, 20}}), &view);
  EXPECT_EQ(view.backingScaleFactor(), 1.0F) << "one pixel a point until the window says";
  view.setFrameSize(NSSize{800, 600.5F});
  EXPECT_EQ(view.frame().origin.x, 3);
  EXPECT_EQ(view.frame().origin.y, 4);
  // Both rectangles start at zero although the frame sits at (3, 4), since they are in the view's
  // own coordinates.
  for (NSRect r : {view.bounds(), view.visibleRect()}) {
    EXPECT_EQ(r.origin.x, 0);
    EXPECT_EQ(r.origin.y, 0);
    EXPECT_EQ(r.size.width, 800);
    EXPECT_EQ(r.size.height, 600.5F);
  }
  view.setVisibleRect(NSRect{{10.5F, 20.2F}, {300.7F, 200.9F}});
  EXPECT_EQ(view.visibleRect().origin.x, 10.5F);
  EXPECT_EQ(view.visibleRect().size.height, 200.9F);
  EXPECT_EQ(view.bounds().size.width, 800);
}

TEST(ViewHierarchy, FocusNestsAndNeverGoesBelowUnlocked) {
  NSView view;
  EXPECT_FALSE(view.isFocusLocked());
  view.lockFocus();
  view.lockFocus();
  view.unlockFocus();
  EXPECT_TRUE(view.isFocusLocked());
  view.unlockFocus();
  EXPECT_FALSE(view.isFocusLocked());
  // One unlock too many. A counter that fell to -1 here would reach only 0 at the next lockFocus,
  // and the view would still read as unlocked.
  view.unlockFocus();
  view.lockFocus();
  EXPECT_TRUE(view.isFocusLocked());
}

}  // namespace
