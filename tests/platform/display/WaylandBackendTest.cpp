// The Wayland backend in this process on a private headless weston: the
// module's own view drawn through it shows, in the compositor's screenshot,
// exactly the frame the headless backend draws, pixel for pixel.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/display/wayland/WaylandBackend.h"
#include "platform/framework/views/GLBackend.h"
#include "platform/framework/views/WindowSystem.h"
#include "tests/host/LoadedBundle.h"
#include "tests/platform/display/WaylandCompositor.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrame = 45;  // a second and a half into the waving

// Remembers the one target the display announces.
class FirstTarget final : public WindowEvents {
 public:
  void targetAppeared(TargetId target, NSSize pixels) override {
    id = target;
    size = pixels;
  }
  void targetGone(TargetId /*target*/) override { id = -1; }
  void targetResized(TargetId /*target*/, NSSize pixels) override { size = pixels; }
  void targetExposed(TargetId /*target*/) override {}
  void targetHidden(TargetId /*target*/) override {}
  void targetShown(TargetId /*target*/) override {}
  void quitRequested() override {}

  TargetId id = -1;
  NSSize size;
};

// Pumps until done() holds or five seconds pass.
template <typename Done>
bool PumpUntil(WaylandBackend& display, WindowEvents& events, Done done) {
  const timespec slice{0, 50'000'000};
  for (const auto end = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < end;) {
    if (!display.pumpEvents(events)) return false;
    if (done()) return true;
    display.waitForEvents(&slice, -1);
  }
  return false;
}

// Red, green and blue of every pixel alike; the compositor shows no alpha.
::testing::AssertionResult SameColours(const RgbaImage& shown, const RgbaImage& drawn) {
  if (shown.width != drawn.width || shown.height != drawn.height) {
    return ::testing::AssertionFailure() << shown.width << "x" << shown.height << " against "
                                         << drawn.width << "x" << drawn.height;
  }
  long differing = 0;
  for (std::size_t i = 0; i < shown.pixels.size(); i += 4) {
    differing += shown.pixels[i] != drawn.pixels[i] || shown.pixels[i + 1] != drawn.pixels[i + 1] ||
                 shown.pixels[i + 2] != drawn.pixels[i + 2];
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ";
}

TEST(WaylandBackend, TheCompositorShowsExactlyTheHeadlessFrame) {
  WaylandCompositor weston({.width = kWidth, .height = kHeight});
  ASSERT_TRUE(weston.ok()) << weston.error();
  LoadedBundle bundle;  // installs the headless display
  ASSERT_TRUE(bundle.Ready());
  const NSSize size{kWidth, kHeight};
  std::unique_ptr<ScreenSaverView> offscreen = bundle.StartedView(size, false);
  ASSERT_NE(offscreen, nullptr);

  WaylandTarget target;
  target.fullscreen = true;
  Result<std::unique_ptr<WaylandBackend>> opened =
      WaylandBackend::open(target, weston.socketPath().c_str());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  WaylandBackend& display = **opened;
  FirstTarget events;
  ASSERT_TRUE(PumpUntil(display, events, [&] { return events.id >= 0; }));
  ASSERT_EQ(events.size.width, kWidth);
  SetGLBackend(&display);
  std::unique_ptr<ScreenSaverView> shown = bundle.StartedView(events.size, false);
  SetGLBackend(&bundle.display());
  ASSERT_NE(shown, nullptr);

  for (int frame = 0; frame < kFrame; ++frame) {
    offscreen->animateOneFrame();
    shown->animateOneFrame();
  }
  const RgbaImage expected = ReadFrame(*offscreen);
  const RgbaImage drawn = ReadFrame(*shown);
  EXPECT_TRUE(SameColours(drawn, expected)) << "read back from the Wayland surface";
  PresentFrame(*shown);
  // The frame callback comes once the compositor has shown the frame.
  ASSERT_TRUE(PumpUntil(display, events, [&] { return display.wantsFrame(events.id); }));
  const RgbaImage screen = weston.screenshot();
  EXPECT_TRUE(SameColours(screen, expected)) << "the compositor's screenshot";
  shown.reset();  // before its display
}

}  // namespace
