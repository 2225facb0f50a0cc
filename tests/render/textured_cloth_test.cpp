// Frame 1 of the cloth at 640 x 480 with the module's picture as its texture,
// drawn on Mesa and kept as a PNG to look at: the picture's saffron disc must
// show at the top right, its mint band low down, so it stands upright and
// unmirrored on screen.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/png/PngWriter.h"
#include "render/GL.h"
#include "render/PictureLoader.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/SceneFrame.h"

namespace {
enum class Hue { saffron, mint, other };

Hue HueOf(const std::uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  if (r > 60 && r > g + 20 && g > b + 30) {
    return Hue::saffron;
  }
  if (g > 60 && g > r + 40 && g > b + 5) {
    return Hue::mint;
  }
  return Hue::other;
}

// How many pixels of a hue each quadrant of the frame holds: TL, TR, BL, BR.
std::array<int, 4> CountByQuadrant(const RgbaImage& frame, Hue hue) {
  std::array<int, 4> counts{};
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const std::size_t at = 4u * (static_cast<std::size_t>(y) * frame.width + x);
      if (HueOf(&frame.pixels[at]) == hue) {
        ++counts[(y >= frame.height / 2 ? 2 : 0) + (x >= frame.width / 2 ? 1 : 0)];
      }
    }
  }
  return counts;
}

TEST(TexturedClothTest, FrameOneShowsThePictureUprightAndUnmirrored) {
  GLTestContext gl(640, 480);
  ASSERT_TRUE(gl.Ready());
  WaveFixture wave;
  auto picture = [](std::uint32_t name) { LoadPicture(BRISALTO_PICTURE, name); };
  DrawFirstFrame(wave, 640, 480, PictureStep(picture));
  glFinish();
  const RgbaImage frame = gl.ReadFrame();
  ASSERT_EQ(frame.width, 640);
  const Result<void> written = WritePng(frame, BRISALTO_FRAME_PNG, 6);
  EXPECT_TRUE(written) << written.error().message();

  const auto saffron = CountByQuadrant(frame, Hue::saffron);
  const auto mint = CountByQuadrant(frame, Hue::mint);
  EXPECT_GT(saffron[1], 10 * (saffron[0] + 1)) << "disc top right, not top left";
  EXPECT_GT(saffron[1], 10 * (saffron[3] + 1)) << "disc top right, not bottom right";
  EXPECT_GT(mint[2] + mint[3], 1000) << "band low down";
  EXPECT_EQ(mint[0] + mint[1], 0) << "no band at the top";
}
}  // namespace
