// One frame's draw pass, captured from Mesa in feedback mode: the quads, the
// order of their corners, the sway, and the picture step on the first frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "render/GL.h"
#include "render/SceneRenderer.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/WaveFixture.h"

namespace {

// One fed-back vertex: window position and texture coordinate.
struct FedVertex {
  GLfloat x, y, z, s, t;
};

// A corner as grid indices, recovered from its texture coordinate, which
// comes back untransformed and is unique per point.
struct GridIndex {
  int i, j;
  bool operator==(const GridIndex&) const = default;
};

GridIndex IndexOf(const FedVertex& v) {
  return {50 - static_cast<int>(std::lround(v.t / 0.02F)),
          static_cast<int>(std::lround(v.s / 0.02F))};
}

[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const GridIndex& g) {
  return out << "[" << g.i << "][" << g.j << "]";
}

// An orthographic view that holds the whole cloth at any sway, so nothing is
// clipped: window x = 400 + 10 x, window y = 400 + 10 y.
void SeeEverything() {
  glViewport(0, 0, 800, 800);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-40, 40, -40, 40, -100, 100);
  glMatrixMode(GL_MODELVIEW);
}

constexpr int kValuesPerVertex = 3 + 4 + 4;  // GL_3D_COLOR_TEXTURE, RGBA

// Draws one frame in feedback mode and returns its polygons.
std::vector<std::vector<FedVertex>> CaptureFrame(WaveFixture& wave, std::uint32_t& tex) {
  static std::vector<GLfloat> buffer(400000);
  glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
  glRenderMode(GL_FEEDBACK);
  DrawScene(wave.state, tex, PictureStep());
  const GLint used = glRenderMode(GL_RENDER);
  std::vector<std::vector<FedVertex>> polygons;
  for (GLint at = 0; at < used;) {
    const auto token = static_cast<GLenum>(buffer[at++]);
    if (token != GL_POLYGON_TOKEN) {
      ADD_FAILURE() << "unexpected feedback token " << token;
      break;
    }
    const int count = static_cast<int>(buffer[at++]);
    auto& polygon = polygons.emplace_back();
    for (int k = 0; k < count; ++k, at += kValuesPerVertex) {
      const GLfloat* v = &buffer[at];
      polygon.push_back({v[0], v[1], v[2], v[7], v[8]});
    }
  }
  return polygons;
}

class DrawPass : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.Ready());
    SetUpSceneState();
    SeeEverything();
  }
  GLTestContext gl;
  WaveFixture wave;
  std::uint32_t tex = 0;
};

// Mesa feeds each quad back as two triangles, (0, 1, 3) and (1, 2, 3); this
// puts the four corners back in their order and fails if the pair does not
// come from one quad.
std::vector<std::vector<FedVertex>> JoinQuads(const std::vector<std::vector<FedVertex>>& tris) {
  std::vector<std::vector<FedVertex>> quads;
  for (std::size_t k = 0; k + 1 < tris.size(); k += 2) {
    const auto& a = tris[k];
    const auto& b = tris[k + 1];
    const bool pair = a.size() == 3 && b.size() == 3 && IndexOf(b[0]) == IndexOf(a[1]) &&
                      IndexOf(b[2]) == IndexOf(a[2]);
    if (!pair) {
      ADD_FAILURE() << "polygons " << k << " and " << k + 1 << " are not one quad";
      return {};
    }
    quads.push_back({a[0], a[1], b[1], a[2]});
  }
  return quads;
}

std::vector<GridIndex> Corners(const std::vector<FedVertex>& quad) {
  std::vector<GridIndex> corners;
  corners.reserve(quad.size());
  for (const FedVertex& v : quad) corners.push_back(IndexOf(v));
  return corners;
}

TEST_F(DrawPass, EmitsTwoThousandFiveHundredQuadsInGridOrder) {
  const auto triangles = CaptureFrame(wave, tex);
  ASSERT_EQ(triangles.size(), 5000u) << "each quad comes back as two triangles";
  const auto quads = JoinQuads(triangles);
  ASSERT_EQ(quads.size(), 2500u);
  for (int i = 0, q = 0; i < 50; ++i) {
    for (int j = 0; j < 50; ++j, ++q) {
      const std::vector<GridIndex> expected = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
      ASSERT_EQ(Corners(quads[q]), expected) << "quad " << q;
    }
  }
}

TEST_F(DrawPass, FirstAndLastCornersLieWhereTheMeshPutsThem) {
  const auto quads = JoinQuads(CaptureFrame(wave, tex));
  ASSERT_EQ(quads.size(), 2500u);
  // At _rotateAngle 0 the modelview is the identity: window = 400 + 10 * eye.
  const std::vector<FedVertex>* ends[] = {&quads.front(), &quads.back()};
  for (const auto* quad : ends) {
    for (const FedVertex& v : *quad) {
      const GridIndex g = IndexOf(v);
      const MeshPoint& p = wave.points[g.i][g.j];
      EXPECT_FLOAT_EQ(v.x, 400 + 10 * p.x) << g;
      EXPECT_FLOAT_EQ(v.y, 400 + 10 * p.y) << g;
      EXPECT_EQ(v.s, p.s) << g;
      EXPECT_EQ(v.t, p.t) << g;
    }
  }
  EXPECT_EQ(Corners(quads.back()),
            (std::vector<GridIndex>{{49, 49}, {50, 49}, {50, 50}, {49, 50}}));
}

struct SwayCase {
  float rotateAngle;
  float degrees;  // seen from the eye, counter-clockwise positive
};

void PrintTo(const SwayCase& c, std::ostream* out) {
  *out << "_rotateAngle " << c.rotateAngle << " -> " << c.degrees << " degrees";
}

class Sway : public DrawPass, public testing::WithParamInterface<SwayCase> {};

// The point on the cloth's right edge, [25][50], at (25, 0) unturned.
TEST_P(Sway, TurnsTheClothAboutTheViewingAxis) {
  wave.rotateAngle = GetParam().rotateAngle;
  const auto quads = JoinQuads(CaptureFrame(wave, tex));
  ASSERT_EQ(quads.size(), 2500u);
  const FedVertex& edge = quads[25 * 50 + 49][3];  // [25][50] closes quad [25][49]
  ASSERT_EQ(IndexOf(edge), (GridIndex{25, 50}));
  const double radians = GetParam().degrees * std::numbers::pi / 180;
  EXPECT_NEAR(edge.x, 400 + 250 * std::cos(radians), 0.01);
  EXPECT_NEAR(edge.y, 400 + 250 * std::sin(radians), 0.01);
}

TEST_P(Sway, LeavesTheModelviewAtTheRoundedAngle) {
  wave.rotateAngle = GetParam().rotateAngle;
  DrawScene(wave.state, tex, PictureStep());
  GLfloat drawn[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, drawn);
  glLoadIdentity();
  glRotatef(static_cast<float>(std::sin(static_cast<double>(wave.rotateAngle)) * 10.0), 0, 0, 1);
  GLfloat expected[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, expected);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(drawn[k], expected[k]) << "element " << k;
}

const float kHalfPi = static_cast<float>(std::numbers::pi / 2);
const float kThreeHalvesPi = static_cast<float>(3 * std::numbers::pi / 2);

INSTANTIATE_TEST_SUITE_P(Angles, Sway,
                         testing::Values(SwayCase{0, 0}, SwayCase{kHalfPi, 10},
                                         SwayCase{kThreeHalvesPi, -10}));

// Counts the calls and the name each was given.
struct StepRecorder {
  int calls = 0;
  std::uint32_t name = 0;
  void operator()(std::uint32_t textureName) {
    ++calls;
    name = textureName;
  }
};

TEST_F(DrawPass, FirstFrameGeneratesTheTextureAndCallsThePictureStepOnce) {
  StepRecorder step;
  DrawScene(wave.state, tex, PictureStep(step));
  EXPECT_EQ(step.calls, 1);
  EXPECT_NE(tex, 0u);
  EXPECT_EQ(step.name, tex);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<std::uint32_t>(bound), tex);
}

TEST_F(DrawPass, LaterFramesNeverCallThePictureStepAgain) {
  StepRecorder step;
  DrawScene(wave.state, tex, PictureStep(step));  // the step loads nothing
  const std::uint32_t first = tex;
  for (int frame = 0; frame < 3; ++frame) {
    wave.Step();
    DrawScene(wave.state, tex, PictureStep(step));
  }
  EXPECT_EQ(step.calls, 1);
  EXPECT_EQ(tex, first);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<std::uint32_t>(bound), first);
  // Mesa hands out names in sequence: had a later frame made one, this would
  // not be the next.
  GLuint next = 0;
  glGenTextures(1, &next);
  EXPECT_EQ(next, first + 1);
}

TEST_F(DrawPass, AGivenNameIsBoundWithoutCallingTheStep) {
  glGenTextures(1, &tex);
  const std::uint32_t given = tex;
  StepRecorder step;
  DrawScene(wave.state, tex, PictureStep(step));
  EXPECT_EQ(step.calls, 0);
  EXPECT_EQ(tex, given);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<std::uint32_t>(bound), given);
}

TEST(PictureStepRef, CallsAMemberFunctionOfItsObject) {
  StepRecorder recorder;
  const PictureStep step = PictureStep::Member<&StepRecorder::operator()>(recorder);
  step(42);
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.name, 42u);
  PictureStep()(7);  // an empty step does nothing
}

}  // namespace
