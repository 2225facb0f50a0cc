// Run with no EGL vendor available: the headless display must say so in one
// line and give no surface, never crash.
#include <gtest/gtest.h>

#include "platform/display/headless/HeadlessDisplay.h"

TEST(HeadlessDisplayWithoutEgl, GivesNoSurfaceAndOneLineReason) {
  HeadlessDisplay display;
  EXPECT_EQ(display.createSurface(), nullptr);
  EXPECT_EQ(display.createSurface(), nullptr) << "asking again fails the same way";
  const std::string& reason = display.lastError();
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  EXPECT_NE(reason.find("headless OpenGL"), std::string::npos) << reason;
}
