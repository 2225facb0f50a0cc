// The frame loop allocates nothing: with the built bundle loaded for real on
// Mesa, after a short warm-up, a thousand frames of animateOneFrame, present
// and read-back into a buffer made once make no heap allocation of the
// module's, the platform's or this program's. llvmpipe allocates for itself
// each frame; those are counted apart and reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/framework/views/GLBackend.h"
#include "platform/framework/views/NSOpenGLView.h"
#include "platform/framework/views/WindowSystem.h"
#include "tests/host/LoadedBundle.h"
#include "tests/support/CountingAllocator.h"

namespace {

constexpr NSSize kSize{640, 360};
constexpr int kWarmUp = 10;
constexpr int kFrames = 1000;

// The counter sees allocations made here, also those libstdc++ makes for us.
TEST(FrameLoopAllocations, TheCounterSeesThisProgramsAllocations) {
  std::string text = "short";
  counting::Arm();
  auto number = std::make_unique<int>(1);
  text.append(100, 'x');
  counting::Disarm();
  EXPECT_EQ(counting::OwnAllocations(), 2);
  EXPECT_EQ(counting::DriverAllocations(), 0);
}

TEST(FrameLoopAllocations, AThousandFramesDrawnPresentedAndReadBackAllocateNothing) {
  LoadedBundle bundle;
  ASSERT_TRUE(bundle.Ready());
  std::unique_ptr<ScreenSaverView> view = bundle.StartedView(kSize, false);
  ASSERT_NE(view, nullptr);
  NSOpenGLView* glView = FirstOpenGLSubview(*view);
  ASSERT_NE(glView, nullptr);
  GLSurface& surface = glView->openGLContext()->surface();
  RgbaImage image;
  auto frame = [&] {
    view->animateOneFrame();
    PresentFrame(*view);
    return surface.readPixels(image);
  };
  for (int k = 0; k < kWarmUp; ++k) {
    ASSERT_TRUE(frame());
  }
  counting::Arm();
  bool read = true;
  for (int k = 0; k < kFrames; ++k) {
    read = frame() && read;
  }
  counting::Disarm();
  EXPECT_TRUE(read);
  EXPECT_EQ(image.width, 640);
  std::printf("%d frames: %ld allocations, %ld of them the GL driver's, %ld of our code\n", kFrames,
              counting::Allocations(), counting::DriverAllocations(), counting::OwnAllocations());
  if (counting::OwnAllocations() != 0) {
    counting::WriteFirstStacks(STDERR_FILENO);
  }
  EXPECT_EQ(counting::OwnAllocations(), 0);
}

}  // namespace
