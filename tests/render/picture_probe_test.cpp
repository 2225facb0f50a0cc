// The size probe against a GL that refuses proxy sizes above a limit: the
// order of the sizes tried, the size used, and that the probe runs before
// the file is looked at.
#include <gtest/gtest.h>

#include "render/GL.h"
#include "render/PictureLoader.h"
#include "tests/platform/framework/PictureFiles.h"
#include "tests/render/ProxyLimit.h"
#include "tests/support/GLTestContext.h"

namespace {
// Caps the proxy size GL accepts, runs LoadPicture, and compares the sizes it asked for and the
// size of the resulting texture with the case. The limit must be set before the load and lies
// outside the fixture, so TearDown puts it back to -1 for the next test.
struct ProbeCase {
  const char* name;
  int maxSide;
  // Compared as a whole list, so order, repeats and extra attempts count.
  std::vector<ProxySize> tried;
  ProxySize used;
};

class PictureProbe : public testing::TestWithParam<ProbeCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.Ready());
    glGenTextures(1, &texture);
  }
  void TearDown() override { SetProxyLimit(-1); }
  GLint level0(GLenum what) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &value);
    return value;
  }
  GLTestContext gl;
  GLuint texture = 0;
};

TEST_P(PictureProbe, TriesSizesInOrderAndUploadsAtTheFirstAccepted) {
  SetProxyLimit(GetParam().maxSide);
  StderrCapture capture;
  LoadPicture(BRISALTO_PICTURE, texture);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(ProxySizesTried(), GetParam().tried);
  EXPECT_EQ(level0(GL_TEXTURE_WIDTH), GetParam().used.width);
  EXPECT_EQ(level0(GL_TEXTURE_HEIGHT), GetParam().used.height);
}

// The null path fails the load, yet the same sizes must have been tried; width 0 shows that
// nothing was uploaded.
TEST_P(PictureProbe, RunsEvenWithoutAPath) {
  SetProxyLimit(GetParam().maxSide);
  StderrCapture capture;
  LoadPicture(nullptr, texture);
  EXPECT_EQ(capture.finish(), "can't get fsref\n");
  EXPECT_EQ(ProxySizesTried(), GetParam().tried);
  EXPECT_EQ(level0(GL_TEXTURE_WIDTH), 0);
}

// Width and height are halved in turn. 32 x 32 is absent: it is used when all ten are refused,
// without being tried.
const std::vector<ProxySize> kAllTen = {{1024, 1024}, {512, 1024}, {512, 512}, {256, 512},
                                        {256, 256},   {128, 256},  {128, 128}, {64, 128},
                                        {64, 64},     {32, 64}};

// Limit 512 refuses 1024 x 1024, then 512 x 1024 for its height, and accepts 512 x 512. The first
// seven entries end at 128 x 128, the first nine at 64 x 64.
INSTANTIATE_TEST_SUITE_P(
    Limits, PictureProbe,
    testing::Values(ProbeCase{"MesasOwn", -1, {{1024, 1024}}, {1024, 1024}},
                    ProbeCase{"Limit1024", 1024, {{1024, 1024}}, {1024, 1024}},
                    ProbeCase{"Limit512", 512, {{1024, 1024}, {512, 1024}, {512, 512}}, {512, 512}},
                    ProbeCase{"Limit128", 128, {kAllTen.begin(), kAllTen.begin() + 7}, {128, 128}},
                    ProbeCase{"Limit64", 64, {kAllTen.begin(), kAllTen.begin() + 9}, {64, 64}},
                    ProbeCase{"NothingAccepted", 0, kAllTen, {32, 32}}),
    [](const auto& info) { return info.param.name; });
}  // namespace
