// Pixels of drawn frames on llvmpipe: where the cloth covers the frame, and
// its brightness against the light. A failed frame is kept as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "engine/png/PngWriter.h"
#include "render/GL.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/ReadPng.h"
#include "tests/support/SceneFrame.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace {

struct Pixel {
  int r, g, b, a;
};

Pixel At(const RgbaImage& image, int x, int row) {
  const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(row) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Material ambient 0.5 times light ambient 0.1: the darkest lit cloth.
constexpr int kAmbientFloor = 12;

class ScenePixels : public testing::Test {
 protected:
  // Frame 1 at width x height, read back.
  RgbaImage Draw(int width, int height) {
    gl.surface().resize(width, height);
    gl.surface().makeCurrent();
    DrawFirstFrame(wave, static_cast<float>(width), static_cast<float>(height));
    return gl.ReadFrame();
  }

  // Keeps the frame of a failed test for inspection.
  void TearDown() override {
    if (!HasFailure() || frame.pixels.empty()) return;
    const std::filesystem::path dir = BRISALTO_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(dir);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = (dir / (std::string(info->name()) + ".png")).string();
    if (const Result<void> written = WritePng(frame, path); written) {
      std::printf("kept the failed frame: %s\n", path.c_str());
    } else {
      std::printf("could not keep the failed frame: %s\n", written.error().message().c_str());
    }
  }

  GLTestContext gl;
  WaveFixture wave;
  RgbaImage frame;
};

// At 4:3 the cloth, 50 wide at a depth of about 14 behind a 90-degree view,
// reaches past every edge: no background shows anywhere.
TEST_F(ScenePixels, FourByThreeFrameIsLitClothEverywhere) {
  ASSERT_TRUE(gl.Ready());
  frame = Draw(320, 240);
  ASSERT_EQ(frame.pixels.size(), 320u * 240u * 4u);
  int uncovered = 0;
  for (int row = 0; row < 240; ++row) {
    for (int x = 0; x < 320; ++x) {
      const Pixel p = At(frame, x, row);
      const bool cloth = p.a == 255 && p.g >= kAmbientFloor && p.r == p.g && p.b == p.g;
      uncovered += cloth ? 0 : 1;
    }
  }
  EXPECT_EQ(uncovered, 0);
}

// A frame four times as wide as high shows the black background beside the
// cloth, at all four corners, and the lit cloth in the middle; drawn over
// an old white frame, so the background is one the draw cleared to.
TEST_F(ScenePixels, WideFrameHasBlackCornersAndClothInTheMiddle) {
  ASSERT_TRUE(gl.Ready());
  gl.surface().resize(320, 80);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  frame = Draw(320, 80);
  const std::array<std::array<int, 2>, 4> corners = {{{0, 0}, {319, 0}, {0, 79}, {319, 79}}};
  for (const auto& [x, row] : corners) {
    const Pixel p = At(frame, x, row);
    const int rgba = p.r + p.g + p.b + p.a;
    EXPECT_EQ(rgba, 0) << "corner " << x << ", " << row;
  }
  const Pixel middle = At(frame, 160, 40);
  EXPECT_EQ(middle.a, 255);
  EXPECT_GT(middle.g, kAmbientFloor);
}

// Brightness at each visible grid point, against ambient plus the diffuse
// term of its normal under the light from (1, 1, 1).
struct LitSample {
  double facing;  // how far the normal turns toward the upper right, nx + ny
  int expected;
  int drawn;
};

std::vector<LitSample> SampleGridPoints(const WaveFixture& wave, const RgbaImage& frame) {
  GLdouble model[16], projection[16];
  GLint viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, model);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  std::vector<LitSample> samples;
  for (int i = 0; i <= 50; ++i) {
    for (int j = 0; j <= 50; ++j) {
      const MeshPoint& p = wave.points[i][j];
      const MeshPoint& n = wave.normals[i][j];
      double wx = 0, wy = 0, wz = 0;
      gluProject(p.x, p.y, p.z, model, projection, viewport, &wx, &wy, &wz);
      const int x = static_cast<int>(std::floor(wx));
      const int y = static_cast<int>(std::floor(wy));
      if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) continue;
      const double diffuse = std::max(0.0, (n.x + n.y + n.z) / std::sqrt(3.0));
      const int expected = static_cast<int>(std::lround(std::min(1.0, 0.05 + diffuse) * 255));
      samples.push_back({n.x + n.y, expected, At(frame, x, frame.height - 1 - y).g});
    }
  }
  return samples;
}

TEST_F(ScenePixels, BrightnessFollowsTheLightFromTheUpperRight) {
  ASSERT_TRUE(gl.Ready());
  frame = Draw(320, 240);
  const std::vector<LitSample> samples = SampleGridPoints(wave, frame);
  ASSERT_GT(samples.size(), 500u);
  double towardSum = 0, awaySum = 0;
  int toward = 0, away = 0, off = 0;
  for (const LitSample& s : samples) {
    off += std::abs(s.drawn - s.expected) > 8 ? 1 : 0;
    if (s.facing > 0.3) towardSum += s.drawn, ++toward;
    if (s.facing < -0.3) awaySum += s.drawn, ++away;
  }
  EXPECT_EQ(off, 0) << "grid points lit otherwise than their normals say";
  ASSERT_GT(toward, 20);
  ASSERT_GT(away, 20);
  EXPECT_GT(towardSum / toward, awaySum / away + 50)
      << "slopes facing the upper right are the brighter";
}

// The frame tool writes, opaque, exactly the frame 1 drawn here; a size that
// is not positive is a usage error and writes nothing.
TEST_F(ScenePixels, TheFrameToolWritesFrameOneAsTheSceneDrawsIt) {
  ASSERT_TRUE(gl.Ready());
  const ScratchDir dir;
  const std::string png = dir.file("frame1.png");
  Subprocess tool({BRISALTO_FRAME_TOOL, png, "96", "64"}, dir.file("tool.log"));
  ASSERT_EQ(tool.wait(), 0) << tool.output();
  const RgbaImage written = ReadPng(png);
  frame = Draw(96, 64);
  ASSERT_EQ(written.width, 96);
  ASSERT_EQ(written.height, 64);
  int differing = 0;
  for (std::size_t k = 0; k < frame.pixels.size(); k += 4) {
    const bool same = std::equal(&frame.pixels[k], &frame.pixels[k + 3], &written.pixels[k]);
    differing += same && written.pixels[k + 3] == 255 ? 0 : 1;
  }
  EXPECT_EQ(differing, 0);

  Subprocess refused({BRISALTO_FRAME_TOOL, dir.file("none.png"), "0", "64"}, dir.file("tool.log"));
  EXPECT_EQ(refused.wait(), 2) << refused.output();
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.png")));
}

}  // namespace
