// The headless EGL display on real Mesa: contexts, pbuffers, sizes, read-back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/RgbaImage.h"
#include "platform/display/headless/HeadlessBackend.h"

namespace {

// Returns a surface that is already sized and bound to the calling thread, or null with a failure
// recorded. ADD_FAILURE does not end the test, so each caller asserts on the pointer before using
// it.
std::unique_ptr<GLSurface> CurrentSurface(HeadlessBackend& display, int width, int height) {
  auto made = display.createSurface();
  if (!made) {
    ADD_FAILURE() << "no headless OpenGL surface: " << made.error().message();
    return nullptr;
  }
  auto surface = std::move(*made);
  // Sized before the first bind, because OpenGL sets a context's initial viewport from the surface
  // it is first made current with. The quad test relies on that to cover all 16 x 16 pixels.
  surface->resize(width, height);
  EXPECT_TRUE(surface->makeCurrent());
  return surface;
}

// glClear obeys the scissor box but ignores the viewport and the matrices, so with GL_SCISSOR_TEST
// on this paints an exact rectangle of pixels without any geometry.
void ClearTo(float r, float g, float b) {
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The row counts in storage order: row 0 is the top of a top-first image and the bottom of a
// bottom-first one. Nothing is bounds-checked. In a 33 x 17 image, x 32 and row 16 give byte (16 *
// 33 + 32) * 4 = 2240, the last pixel of 2244 bytes.
const std::uint8_t* PixelAt(const RgbaImage& image, int x, int row) {
  return &image.pixels[(static_cast<std::size_t>(row) * image.width + x) * 4];
}

TEST(HeadlessBackend, GivesACurrentMesaContextWithFixedFunction) {
  HeadlessBackend display;
  auto surface = CurrentSurface(display, 16, 16);
  ASSERT_NE(surface, nullptr);
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // glGetString gives null when no context is current, and strstr must not be handed that.
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::strstr(version, "Mesa"), nullptr) << version;
  // Immediate mode with the identity matrices covers the whole pbuffer.
  glColor3f(0, 1, 0);
  glBegin(GL_QUADS);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
  // Asked only after glEnd, since glGetError is not allowed between glBegin and glEnd. A core
  // profile context, which lacks immediate mode, would report an error here.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  RgbaImage image;
  ASSERT_TRUE(surface->readPixels(image));
  const std::uint8_t green[] = {0, 255, 0, 255};
  EXPECT_EQ(std::memcmp(PixelAt(image, 8, 8), green, 4), 0);
}

TEST(HeadlessBackend, ConfigIsEightBitRgbaWithoutDepth) {
  HeadlessBackend display;
  auto surface = CurrentSurface(display, 4, 4);
  ASSERT_NE(surface, nullptr);
  const GLenum queries[] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS};
  for (GLenum query : queries) {
    GLint bits = 0;
    glGetIntegerv(query, &bits);
    EXPECT_EQ(bits, 8) << query;
  }
  // Starts at -1 so that a query that fails and writes nothing cannot pass for a depth of 0.
  GLint depth = -1;
  glGetIntegerv(GL_DEPTH_BITS, &depth);
  EXPECT_EQ(depth, 0);
}

TEST(HeadlessBackend, NewSurfaceIsOneByOneUntilResized) {
  HeadlessBackend display;
  auto made = display.createSurface();
  ASSERT_TRUE(made) << made.error().message();
  // Never made current: the size must be known, and resize must work, without a bound context.
  const auto surface = std::move(*made);
  EXPECT_EQ(surface->pixelWidth(), 1);
  EXPECT_EQ(surface->pixelHeight(), 1);
  // Zero and negative sizes must leave a surface of at least one pixel each way.
  surface->resize(0, -3);
  EXPECT_EQ(surface->pixelWidth(), 1);
  EXPECT_EQ(surface->pixelHeight(), 1);
}

TEST(HeadlessBackend, ResizeKeepsTheSurfaceCurrentAtTheNewSize) {
  HeadlessBackend display;
  auto surface = CurrentSurface(display, 8, 8);
  ASSERT_NE(surface, nullptr);
  // There is no makeCurrent after this, so the clear and the read below succeed only if resize
  // leaves the surface bound.
  surface->resize(33, 17);
  EXPECT_EQ(surface->pixelWidth(), 33);
  EXPECT_EQ(surface->pixelHeight(), 17);
  ClearTo(0, 1, 0);
  RgbaImage image;
  ASSERT_TRUE(surface->readPixels(image));
  EXPECT_EQ(image.width, 33);
  EXPECT_EQ(image.height, 17);
  // Asserted rather than expected, because PixelAt below indexes the last of these 2244 bytes.
  ASSERT_EQ(image.pixels.size(), 33u * 17u * 4u);
  // The far corner lies outside the old 8 x 8 area, so it is green only if the drawing area really
  // grew.
  EXPECT_EQ(PixelAt(image, 32, 16)[1], 255);
}

TEST(HeadlessBackend, ReadBackPutsTheTopRowFirst) {
  HeadlessBackend display;
  auto surface = CurrentSurface(display, 5, 6);
  ASSERT_NE(surface, nullptr);
  ClearTo(0, 0, 1);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 3, 5, 3);  // OpenGL's rows 3 to 5: the upper half
  ClearTo(1, 0, 0);
  glDisable(GL_SCISSOR_TEST);
  RgbaImage image;
  ASSERT_TRUE(surface->readPixels(image));
  const std::uint8_t top[] = {255, 0, 0, 255};
  const std::uint8_t bottom[] = {0, 0, 255, 255};
  // With six rows, image row r is OpenGL's row 5 - r. Image rows 2 and 3 are OpenGL's rows 3 and
  // 2, on either side of the colour edge, so a read that is off by one row fails as surely as one
  // left upside down.
  EXPECT_EQ(std::memcmp(PixelAt(image, 4, 0), top, 4), 0);
  EXPECT_EQ(std::memcmp(PixelAt(image, 0, 2), top, 4), 0);
  EXPECT_EQ(std::memcmp(PixelAt(image, 0, 3), bottom, 4), 0);
  EXPECT_EQ(std::memcmp(PixelAt(image, 4, 5), bottom, 4), 0);
}

// Bands read one by one make the same picture as one read of the whole.
TEST(HeadlessBackend, BandsOfRowsAreTheRowsOfTheWholeRead) {
  HeadlessBackend display;
  auto surface = CurrentSurface(display, 7, 10);
  ASSERT_NE(surface, nullptr);
  ClearTo(0, 0, 1);
  glEnable(GL_SCISSOR_TEST);
  // Paints spots from OpenGL's rows 0, 3, 6 and 9 at x 0, 3, 6 and 2, each with its own red, so
  // bands that are swapped, shifted or flipped cannot match the whole. The last spot is cut to one
  // row by the surface's edge.
  for (int row = 0; row < 10; row += 3) {
    glScissor(row % 7, row, 1, 2);
    ClearTo(static_cast<float>(row) / 10.0f, 1, 0);
  }
  glDisable(GL_SCISSOR_TEST);
  RgbaImage whole;
  ASSERT_TRUE(surface->readPixels(whole));
  std::vector<std::uint8_t> banded;
  // Bands start at rows 0, 4 and 8 and are 4, 4 and 2 rows high; the last is shortened because a
  // band must end within the surface.
  for (int top = 0; top < 10; top += 4) {
    RgbaImage band;
    ASSERT_TRUE(surface->readRows(top, std::min(4, 10 - top), band));
    EXPECT_EQ(band.width, 7);
    EXPECT_EQ(band.height, std::min(4, 10 - top));
    banded.insert(banded.end(), band.pixels.begin(), band.pixels.end());
  }
  EXPECT_EQ(banded, whole.pixels);
  RgbaImage outside;
  // Rows 8 to 10 of a surface whose last row is 9: the read is refused, not cut short.
  EXPECT_FALSE(surface->readRows(8, 3, outside));
}

// The driver's own layout holds the same pixels: BGRA, bottom row first.
// A read of either layout into the same image says which it holds.
TEST(HeadlessBackend, ReadAsHeldIsTheWholeReadBottomRowFirstInBgra) {
  HeadlessBackend display;
  auto surface = CurrentSurface(display, 6, 5);
  ASSERT_NE(surface, nullptr);
  ClearTo(0, 0, 1);
  glEnable(GL_SCISSOR_TEST);
  // A diagonal of two-pixel marks, with green rising by a fifth per row, differs under either
  // mirroring. Red marks on blue also show whether the channels were swapped.
  for (int row = 0; row < 5; ++row) {
    glScissor(row, row, 2, 1);
    ClearTo(1, static_cast<float>(row) / 5.0f, 0);
  }
  glDisable(GL_SCISSOR_TEST);
  RgbaImage whole;
  ASSERT_TRUE(surface->readPixels(whole));
  EXPECT_EQ(whole.layout, PixelLayout::kRgbaTopFirst);
  RgbaImage held;
  ASSERT_TRUE(surface->readAsHeld(held));
  EXPECT_EQ(held.layout, PixelLayout::kBgraBottomFirst);
  ASSERT_EQ(held.width, 6);
  ASSERT_EQ(held.height, 5);
  for (int row = 0; row < 5; ++row) {
    for (int x = 0; x < 6; ++x) {
      const std::uint8_t* rgba = PixelAt(whole, x, row);
      // Row 0 of the whole read is held row 4, and the last row is held row 0.
      const std::uint8_t* bgra = PixelAt(held, x, 4 - row);
      const std::uint8_t swapped[] = {bgra[2], bgra[1], bgra[0], bgra[3]};
      EXPECT_EQ(std::memcmp(rgba, swapped, 4), 0) << "at " << x << ", row " << row;
    }
  }
  // Reuses the image that held BGRA, so a read that left the old layout mark or pixels in place
  // would fail.
  ASSERT_TRUE(surface->readPixels(held));
  EXPECT_EQ(held.layout, PixelLayout::kRgbaTopFirst);
  EXPECT_EQ(held.pixels, whole.pixels);
}

TEST(HeadlessBackend, ReadBackLeavesThePixelStoreAlone) {
  HeadlessBackend display;
  auto surface = CurrentSurface(display, 3, 3);
  ASSERT_NE(surface, nullptr);
  // Three RGBA pixels take 12 bytes, which an alignment of 8 would pad to 16 per row. The read
  // must still give 36 tightly packed bytes, and the caller's setting must be 8 afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  RgbaImage image;
  ASSERT_TRUE(surface->readPixels(image));
  GLint alignment = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 8);
  EXPECT_EQ(image.pixels.size(), 3u * 3u * 4u);
}

TEST(HeadlessBackend, EachSurfaceHasItsOwnContextAndPixels) {
  HeadlessBackend display;
  auto red = CurrentSurface(display, 4, 4);
  ASSERT_NE(red, nullptr);
  ClearTo(1, 0, 0);
  // Binding the second surface takes the thread away from the first one's context, which is why
  // the read from red just below must fail.
  auto blue = CurrentSurface(display, 4, 4);
  ASSERT_NE(blue, nullptr);
  ClearTo(0, 0, 1);
  RgbaImage image;
  EXPECT_FALSE(red->readPixels(image)) << "reads only while its own context is current";
  ASSERT_TRUE(red->makeCurrent());
  ASSERT_TRUE(red->readPixels(image));
  // Still red after the blue clear, so the two surfaces share no pixels.
  EXPECT_EQ(PixelAt(image, 1, 1)[0], 255);
  EXPECT_EQ(PixelAt(image, 1, 1)[2], 0);
}

TEST(HeadlessBackend, ASurfaceMayOutliveItsDisplay) {
  auto display = std::make_unique<HeadlessBackend>();
  auto surface = CurrentSurface(*display, 4, 4);
  ASSERT_NE(surface, nullptr);
  // Locals would be destroyed surface first; resetting the display by hand forces the opposite
  // order. Drawing, reading and the surface's own destruction must all work after it.
  display.reset();
  ClearTo(1, 1, 1);
  RgbaImage image;
  EXPECT_TRUE(surface->readPixels(image));
  surface.reset();
}

TEST(HeadlessBackend, DisplaysComeAndGoOneAfterAnother) {
  // Each round destroys the surface and then the display, so a teardown that spoiled shared driver
  // state would show in the next round.
  for (int round = 0; round < 3; ++round) {
    HeadlessBackend display;
    auto surface = CurrentSurface(display, 2, 2);
    ASSERT_NE(surface, nullptr) << "round " << round;
  }
}

// What a pump told, in order.
class Told final : public WindowEvents {
 public:
  // Only this event records its details. The sizes are cast to int so that the text is "320x180",
  // without decimals.
  void targetAppeared(TargetId target, NSSize pixels) override {
    said.push_back("appeared " + std::to_string(target) + " " +
                   std::to_string(static_cast<int>(pixels.width)) + "x" +
                   std::to_string(static_cast<int>(pixels.height)));
  }
  void targetGone(TargetId /*target*/) override { said.emplace_back("gone"); }
  void targetResized(TargetId /*target*/, NSSize /*pixels*/) override {
    said.emplace_back("resized");
  }
  void targetExposed(TargetId /*target*/) override { said.emplace_back("exposed"); }
  void targetHidden(TargetId /*target*/) override { said.emplace_back("hidden"); }
  void targetShown(TargetId /*target*/) override { said.emplace_back("shown"); }
  void quitRequested() override { said.emplace_back("quit"); }
  std::vector<std::string> said;
};

// The frame loop runs the headless display as it runs a window: the hook
// first, with the size drawn, then one target announced once, at that size,
// that wants every frame.
TEST(HeadlessBackend, AsABackendHasOneTargetOfItsSizeThatAlwaysWantsAFrame) {
  std::vector<std::string> hooked;
  Result<std::unique_ptr<HeadlessBackend>> opened = HeadlessBackend::open(
      {.width = 320,
       .height = 180,
       .beforeDriverLoads = [&hooked](int w, int h, int n) -> Result<void> {
         hooked.push_back(std::to_string(w) + "x" + std::to_string(h) + " on " + std::to_string(n));
         return {};
       }});
  ASSERT_TRUE(opened) << opened.error().message();
  // Comparing the whole list also proves that the hook ran exactly once.
  EXPECT_EQ(hooked, std::vector<std::string>{"320x180 on 1"});
  Told told;
  ASSERT_TRUE((*opened)->pumpEvents(told));
  // The second pump must add nothing: a repeated announcement, or any other event, would lengthen
  // the list compared below.
  ASSERT_TRUE((*opened)->pumpEvents(told));
  EXPECT_EQ(told.said, std::vector<std::string>{"appeared 0 320x180"});
  EXPECT_TRUE((*opened)->wantsFrame(0));
}

TEST(HeadlessBackend, AHookThatRefusesEndsTheOpeningWithItsError) {
  const Result<std::unique_ptr<HeadlessBackend>> opened = HeadlessBackend::open(
      {.beforeDriverLoads = [](int, int, int) -> Result<void> { return Error("too small"); }});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "too small");
}

// Between frames it sleeps until the deadline, or until the wake descriptor
// (the stop pipe) can be read: far sooner than a timeout of a minute.
TEST(HeadlessBackend, WaitsForTheWakeDescriptorOrNotAtAllWhenNothingIsLeftToWait) {
  HeadlessBackend display;
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  // The byte is never read, so the descriptor is readable before the wait begins and stays so.
  ASSERT_EQ(write(wake[1], "x", 1), 1);
  const timespec minute{60, 0};
  const timespec none{0, 0};
  const auto start = std::chrono::steady_clock::now();
  display.waitForEvents(&minute, wake[0]);
  // With no descriptor to watch, only the zero time can end this wait.
  display.waitForEvents(&none, -1);
  // Half the minute leaves room for a slow machine, yet a wait that ignored the descriptor would
  // overrun it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  close(wake[0]);
  close(wake[1]);
}

}  // namespace
