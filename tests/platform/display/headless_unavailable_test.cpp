// Run with no EGL vendor available: the headless display must say so in one
// line and give no surface, never crash.
#include <gtest/gtest.h>

#include "platform/display/headless/HeadlessBackend.h"

TEST(HeadlessBackendWithoutEgl, GivesNoSurfaceAndOneLineReason) {
  HeadlessBackend display;
  EXPECT_FALSE(display.createSurface());
  const auto again = display.createSurface();
  ASSERT_FALSE(again) << "asking again fails the same way";
  const std::string& reason = again.error().message();
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  EXPECT_NE(reason.find("headless OpenGL"), std::string::npos) << reason;
}
