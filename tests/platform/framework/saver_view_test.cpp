// The screen saver base view: initialiser, animation bracket, configuration.
#include <gtest/gtest.h>

#include "platform/framework/views/ScreenSaverView.h"

namespace {

TEST(ScreenSaverView, InitialiserKeepsFrameAndPreviewFlag) {
  for (bool preview : {false, true}) {
    ScreenSaverView view;
    EXPECT_EQ(view.initWithFrame(NSRect{{0, 0}, {640, 480}}, preview), &view);
    EXPECT_EQ(view.isPreview(), preview);
    EXPECT_EQ(view.frame().size.width, 640);
  }
}

// What a saver that overrides nothing gets: thirty frames a second and no
// configure sheet.
TEST(ScreenSaverView, ABareSaverRunsAtThirtyFramesASecondWithNoConfigureSheet) {
  ScreenSaverView view;
  EXPECT_EQ(view.animationTimeInterval(), 1.0 / 30.0);
  EXPECT_FALSE(view.hasConfigureSheet());
  EXPECT_EQ(view.configureSheet(), nullptr);
  view.setAnimationTimeInterval(0.5);
  EXPECT_EQ(view.animationTimeInterval(), 0.5);
}

TEST(ScreenSaverView, StartAndStopBracketTheAnimation) {
  ScreenSaverView view;
  EXPECT_FALSE(view.isAnimating());
  view.startAnimation();
  EXPECT_TRUE(view.isAnimating());
  view.animateOneFrame();
  view.stopAnimation();
  EXPECT_FALSE(view.isAnimating());
}

}  // namespace
