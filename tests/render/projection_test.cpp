// Viewport and projection after SetUpProjection, against gluPerspective of
// the aspect ratio divided in single precision.
#include <gtest/gtest.h>

#include <array>

#include "render/GL.h"
#include "render/SceneRenderer.h"
#include "tests/support/GLTestContext.h"

namespace {

using Matrix = std::array<GLfloat, 16>;
using Viewport = std::array<GLint, 4>;

struct ProjectionCase {
  float width;
  float height;
  Viewport viewport;
  bool perspective;  // false: the identity
  double aspect;     // what gluPerspective must be given
};

const ProjectionCase kCases[] = {
    {640, 480, {0, 0, 640, 480}, true, double(640.0F / 480.0F)},
    // A screen whose ratio divided in double would give another x scale.
    {1360, 768, {0, 0, 1360, 768}, true, double(1360.0F / 768.0F)},
    {640.9F, 480.5F, {0, 0, 640, 480}, true, double(640.9F / 480.5F)},
    {640, 0, {0, 0, 640, 0}, false, 0},
    {100, 0.5F, {0, 0, 100, 0}, true, 200},
};

Matrix Read(GLenum which) {
  Matrix matrix{};
  glGetFloatv(which, matrix.data());
  return matrix;
}

Matrix Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// What OpenGL holds for gluPerspective(90, aspect, 1, 100) on a fresh matrix.
Matrix ExpectedPerspective(double aspect) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(90.0, aspect, 1.0, 100.0);
  const Matrix matrix = Read(GL_PROJECTION_MATRIX);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  return matrix;
}

class Projection : public testing::TestWithParam<ProjectionCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(gl.Ready()); }
  GLTestContext gl;
};

TEST_P(Projection, SetsViewportAndPerspective) {
  const ProjectionCase& c = GetParam();
  const Matrix expected = c.perspective ? ExpectedPerspective(c.aspect) : Identity();
  // A stale modelview, which must be reset.
  glMatrixMode(GL_MODELVIEW);
  glRotatef(30, 1, 0, 0);
  SetUpProjection(c.width, c.height);
  Viewport viewport{};
  glGetIntegerv(GL_VIEWPORT, viewport.data());
  EXPECT_EQ(viewport, c.viewport);
  EXPECT_EQ(Read(GL_PROJECTION_MATRIX), expected);
  EXPECT_EQ(Read(GL_MODELVIEW_MATRIX), Identity());
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Projection, testing::ValuesIn(kCases));

}  // namespace
