// The on-screen frame rate: the meter's numbers, the font's glyphs, and the
// drawing over a frame on real Mesa: the text reads back glyph for glyph in
// its box, nothing outside the box changes, and the scene drawn next is the
// same as without it, whatever GL state the module had set.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "engine/overlay/BitmapFont.h"
#include "engine/overlay/FpsMeter.h"
#include "engine/overlay/FpsOverlay.h"
#include "render/GL.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/SceneFrame.h"

namespace {

using namespace std::chrono_literals;
using Clock = FpsMeter::Clock;

TEST(FpsMeter, ShowsDashesUntilASecondPassedThenThatSecondsRateAndLoad) {
  const Clock::time_point start{};
  FpsMeter meter(start, 2s);
  EXPECT_STREQ(meter.text(), "FPS: -\nCPU: -");
  // 30 frames over one second, a quarter of a second of processor time.
  for (int i = 1; i < 30; ++i) {
    EXPECT_FALSE(meter.frameDone(start + i * 1s / 30, 2s + i * 250ms / 30));
  }
  EXPECT_TRUE(meter.frameDone(start + 1s, 2250ms));
  EXPECT_STREQ(meter.text(), "FPS: 30.0\nCPU: 25.0%");
  // The next reading covers only the time since, and comes with the first
  // frame a second or more after it: 3 frames in 1.2 s, three processors busy.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(meter.frameDone(start + 1s + i * 400ms, 2250ms + i * 1200ms), i == 3);
  }
  EXPECT_STREQ(meter.text(), "FPS: 2.5\nCPU: 300%");
}

TEST(FpsMeter, ARestartLeavesTheTimeWithoutFramesOutOfTheNextReading) {
  const Clock::time_point start{};
  FpsMeter meter(start, 0s);
  for (int i = 1; i <= 30; ++i) meter.frameDone(start + i * 1s / 30, i * 100ms / 30);
  EXPECT_STREQ(meter.text(), "FPS: 30.0\nCPU: 10.0%");
  // Hidden for a minute, with a little processor time spent meanwhile; the
  // text keeps the last reading until a second of frames has been counted.
  const Clock::time_point shown = start + 61s;
  meter.restart(shown, 150ms);
  for (int i = 1; i < 30; ++i) EXPECT_FALSE(meter.frameDone(shown + i * 1s / 30, 150ms));
  EXPECT_STREQ(meter.text(), "FPS: 30.0\nCPU: 10.0%");
  EXPECT_TRUE(meter.frameDone(shown + 1s, 350ms));
  EXPECT_STREQ(meter.text(), "FPS: 30.0\nCPU: 20.0%");
}

TEST(BitmapFont, DrawsEveryCharacterOfTheMetersTextEachInItsOwnShape) {
  const std::string used = "FPS: CU-0123456789.%";  // each character once
  std::set<GlyphRows> shapes;
  for (const char c : used) {
    EXPECT_TRUE(FontHasGlyph(c)) << c;
    if (c != ' ') {
      EXPECT_TRUE(shapes.insert(GlyphFor(c)).second) << c << " looks like another";
    }
  }
  EXPECT_EQ(GlyphFor('f'), GlyphFor('F'));
  EXPECT_FALSE(FontHasGlyph('~'));
  EXPECT_EQ(GlyphFor('~'), GlyphFor(' '));
}

const std::uint8_t* Pixel(const RgbaImage& image, int glX, int glY) {
  // Read-back rows are top first; GL's y grows upwards.
  return &image.pixels[(static_cast<std::size_t>(image.height - 1 - glY) * image.width + glX) * 4];
}

bool Inside(const OverlayBox& box, int x, int y) {
  return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

// Each character cell of the box, read back, against the font's glyph: lit
// pixels white, the rest of the box black, every pixel of a font pixel alike.
void ExpectTextReadsBack(const RgbaImage& image, const OverlayBox& box,
                         const std::vector<std::string>& lines) {
  const int s = box.scale;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    for (std::size_t column = 0; column < lines[line].size(); ++column) {
      const GlyphRows& rows = GlyphFor(lines[line][column]);
      const int left = box.x + (2 + static_cast<int>(column) * (kGlyphWidth + 1)) * s;
      const int top = box.y + box.height - (2 + static_cast<int>(line) * (kGlyphHeight + 2)) * s;
      for (int row = 0; row < kGlyphHeight; ++row) {
        for (int col = 0; col < kGlyphWidth; ++col) {
          const bool lit = ((rows[row] >> (kGlyphWidth - 1 - col)) & 1) != 0;
          for (int dy = 0; dy < s; ++dy) {
            for (int dx = 0; dx < s; ++dx) {
              const std::uint8_t* p = Pixel(image, left + col * s + dx, top - (row + 1) * s + dy);
              ASSERT_EQ(p[0], lit ? 255 : 0) << "'" << lines[line][column] << "' row " << row
                                             << " column " << col << " at scale " << s;
            }
          }
        }
      }
    }
  }
}

// The text grows with the screen: a preview's font pixel is a pixel, a
// 1080p screen's four and a 4K screen's eight, whatever the width.
TEST(FpsOverlay, TheFontGrowsWithTheScreensHeight) {
  const struct {
    int height, scale;
  } cases[] = {{120, 1}, {404, 1}, {405, 2}, {720, 3}, {1080, 4}, {1440, 5}, {2160, 8}, {8640, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(FpsOverlayBox(3840, c.height).scale, c.scale) << c.height << " rows";
  }
}

TEST(FpsOverlay, TheTextReadsBackGlyphForGlyphInsideItsBoxAndNothingElseChanges) {
  struct Case {
    int width, height, scale;
  };
  for (const Case c : {Case{200, 100, 1}, Case{480, 720, 3}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    GLTestContext gl(c.width, c.height);
    ASSERT_TRUE(gl.Ready());
    glClearColor(0.25F, 0.5F, 0.75F, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    DrawFpsText("FPS: 12.5\nCPU: 99.9%", c.width, c.height);
    const RgbaImage image = gl.ReadFrame();
    const OverlayBox box = FpsOverlayBox(c.width, c.height);
    EXPECT_EQ(box.scale, c.scale);
    ExpectTextReadsBack(image, box, {"FPS: 12.5", "CPU: 99.9%"});
    // The clear colour as the GL stored it, from the far corner.
    const std::uint8_t* cleared = Pixel(image, c.width - 1, c.height - 1);
    int changedOutside = 0, clearInside = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool clear = std::equal(cleared, cleared + 4, Pixel(image, x, y));
        if (Inside(box, x, y)) {
          clearInside += clear ? 1 : 0;
        } else {
          changedOutside += clear ? 0 : 1;
        }
      }
    }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(clearInside, 0);
  }
}

// The cloth drawn over thirty frames, with and without the text after each:
// outside the box every frame is the same, and so the text left the
// module's state (lighting, depth, projection, viewport...) as it was.
TEST(FpsOverlay, TheModulesNextFrameIsTheSameAsWithoutIt) {
  constexpr int kWidth = 320, kHeight = 240, kFrames = 30;
  std::array<std::array<RgbaImage, kFrames>, 2> runs;
  for (const bool withText : {false, true}) {
    GLTestContext gl(kWidth, kHeight);
    ASSERT_TRUE(gl.Ready());
    WaveFixture wave;
    for (int frame = 0; frame < kFrames; ++frame) {
      if (frame == 0) {
        DrawFirstFrame(wave, kWidth, kHeight);
      } else {
        wave.Step();
        std::uint32_t tex = 0;
        DrawScene(wave.state, tex, PictureStep());
      }
      if (withText) DrawFpsText("FPS: 30.0\nCPU: 4.2%", kWidth, kHeight);
      runs[withText ? 1 : 0][frame] = gl.ReadFrame();
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
  }
  const OverlayBox box = FpsOverlayBox(kWidth, kHeight);
  for (int frame = 0; frame < kFrames; ++frame) {
    int outside = 0, inside = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool same = std::equal(Pixel(runs[0][frame], x, y), Pixel(runs[0][frame], x, y) + 4,
                                     Pixel(runs[1][frame], x, y));
        (Inside(box, x, y) ? inside : outside) += same ? 0 : 1;
      }
    }
    EXPECT_EQ(outside, 0) << "frame " << frame;
    EXPECT_GT(inside, box.width * box.height / 2) << "frame " << frame;
  }
}

// State the scene does not use, set to values the text's drawing must
// change and then put back.
TEST(FpsOverlay, PutsBackEveryStateItChanges) {
  GLTestContext gl(160, 120);
  ASSERT_TRUE(gl.Ready());
  glEnable(GL_SCISSOR_TEST);
  glScissor(5, 6, 70, 80);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glEnable(GL_TEXTURE_2D);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glViewport(3, 4, 50, 60);
  glColor4f(0.1F, 0.2F, 0.3F, 0.4F);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glShadeModel(GL_SMOOTH);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-1, 1, -1, 1, 1, 10);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(1, 2, -3);
  glMatrixMode(GL_TEXTURE);
  // One normal only: a draw that read this array for its vertices would
  // read past it.
  const std::array<GLfloat, 3> normal{0, 0, 1};
  glEnableClientState(GL_NORMAL_ARRAY);
  glNormalPointer(GL_FLOAT, 0, normal.data());
  glVertexPointer(3, GL_FLOAT, 0, normal.data());
  const std::array<GLenum, 14> kFloats{
      GL_SCISSOR_BOX,        GL_VIEWPORT,        GL_CURRENT_COLOR, GL_POLYGON_MODE, GL_SHADE_MODEL,
      GL_DEPTH_WRITEMASK,    GL_COLOR_WRITEMASK, GL_MATRIX_MODE,   GL_BLEND_SRC,    GL_BLEND_DST,
      GL_TEXTURE_BINDING_2D, GL_SCISSOR_TEST,    GL_BLEND,         GL_TEXTURE_2D};
  const auto read = [&] {
    std::vector<GLfloat> values;
    for (const GLenum name : kFloats) {
      std::array<GLfloat, 4> v{};
      glGetFloatv(name, v.data());
      values.insert(values.end(), v.begin(), v.end());
    }
    for (const GLenum matrix : {GL_PROJECTION_MATRIX, GL_MODELVIEW_MATRIX}) {
      std::array<GLfloat, 16> m{};
      glGetFloatv(matrix, m.data());
      values.insert(values.end(), m.begin(), m.end());
    }
    return values;
  };
  const std::vector<GLfloat> before = read();
  GLvoid* vertices = nullptr;
  glGetPointerv(GL_VERTEX_ARRAY_POINTER, &vertices);
  DrawFpsText("FPS: 1.0\nCPU: 2.0%", 160, 120);
  EXPECT_EQ(read(), before);
  GLvoid* verticesAfter = nullptr;
  glGetPointerv(GL_VERTEX_ARRAY_POINTER, &verticesAfter);
  EXPECT_EQ(verticesAfter, vertices);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDisableClientState(GL_NORMAL_ARRAY);
  glDeleteTextures(1, &texture);
}

}  // namespace
