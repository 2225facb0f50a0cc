// The scene state as OpenGL holds it after SetUpSceneState.
#include <gtest/gtest.h>

#include <array>

#include "render/GL.h"
#include "render/SceneRenderer.h"
#include "tests/support/GLTestContext.h"

namespace {

using Rgba = std::array<GLfloat, 4>;

struct StateCase {
  const char* name;
  // A plain function without parameters, so that one table can hold queries of lights, materials
  // and general state alike.
  Rgba (*read)();
  Rgba expected;
};

// Light and Parameter are template arguments rather than function arguments because
// StateCase::read takes none; each pair used in the table becomes a function of its own.
template <GLenum Light, GLenum Parameter>
Rgba LightValue() {
  Rgba value{};
  glGetLightfv(Light, Parameter, value.data());
  return value;
}

template <GLenum Face, GLenum Parameter>
Rgba MaterialValue() {
  Rgba value{};
  glGetMaterialfv(Face, Parameter, value.data());
  return value;
}

// Only for parameters of at most four floats: value has no room for more, and a matrix, for one,
// would write sixteen.
template <GLenum Parameter>
Rgba FloatValue() {
  Rgba value{};
  glGetFloatv(Parameter, value.data());
  return value;
}

const StateCase kStates[] = {
    {"clear colour", FloatValue<GL_COLOR_CLEAR_VALUE>, {0, 0, 0, 0}},
    {"light model ambient", FloatValue<GL_LIGHT_MODEL_AMBIENT>, {0, 0, 0, 1}},
    // Stored in eye coordinates: the same, as the modelview was the identity.
    {"light 0 position", LightValue<GL_LIGHT0, GL_POSITION>, {1, 1, 1, 0}},
    {"light 0 ambient", LightValue<GL_LIGHT0, GL_AMBIENT>, {0.1F, 0.1F, 0.1F, 0.1F}},
    {"light 0 diffuse", LightValue<GL_LIGHT0, GL_DIFFUSE>, {1, 1, 1, 1}},
    {"light 0 specular", LightValue<GL_LIGHT0, GL_SPECULAR>, {0, 0, 0, 0}},
    {"front ambient", MaterialValue<GL_FRONT, GL_AMBIENT>, {0.5F, 0.5F, 0.5F, 0.5F}},
    {"front diffuse", MaterialValue<GL_FRONT, GL_DIFFUSE>, {1, 1, 1, 1}},
    {"front specular", MaterialValue<GL_FRONT, GL_SPECULAR>, {0, 0, 0, 0}},
    {"front emission", MaterialValue<GL_FRONT, GL_EMISSION>, {0, 0, 0, 0}},
    // Only the front is set: the back keeps OpenGL's defaults.
    {"back ambient", MaterialValue<GL_BACK, GL_AMBIENT>, {0.2F, 0.2F, 0.2F, 1}},
    {"back diffuse", MaterialValue<GL_BACK, GL_DIFFUSE>, {0.8F, 0.8F, 0.8F, 1}},
};

class SceneState : public testing::Test {
 protected:
  // gtest builds a new fixture for each test, so SetUpSceneState meets a fresh context with
  // OpenGL's defaults. If Ready fails, the assertion ends SetUp before any scene call and the test
  // body does not run.
  void SetUp() override {
    ASSERT_TRUE(gl.Ready());
    SetUpSceneState();
  }
  GLTestContext gl;
};

TEST_F(SceneState, ColoursLightAndMaterialReadBackAsSet) {
  for (const StateCase& state : kStates) {
    EXPECT_EQ(state.read(), state.expected) << state.name;
  }
  // A query OpenGL rejects leaves value at zeros, which would match the rows expecting {0, 0, 0,
  // 0}; the error flag, cleared when the context was made, shows it.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SceneState, ShadingIsSmooth) {
  GLint model = 0;
  glGetIntegerv(GL_SHADE_MODEL, &model);
  EXPECT_EQ(model, GL_SMOOTH);
}

TEST_F(SceneState, EnablesTextureLightingAndLightZeroOnly) {
  const struct {
    GLenum capability;
    bool enabled;
  } kCapabilities[] = {
      {GL_TEXTURE_2D, true}, {GL_LIGHTING, true},      {GL_LIGHT0, true},
      {GL_LIGHT1, false},    {GL_DEPTH_TEST, false},   {GL_CULL_FACE, false},
      {GL_BLEND, false},     {GL_SCISSOR_TEST, false}, {GL_COLOR_MATERIAL, false},
      {GL_NORMALIZE, false},
  };
  for (const auto& [capability, enabled] : kCapabilities) {
    EXPECT_EQ(glIsEnabled(capability) == GL_TRUE, enabled)
        << "capability 0x" << std::hex << capability;
  }
  // Starts at -1 so that a query that writes nothing cannot pass for GL_FALSE, which is 0.
  GLint twoSided = -1;
  glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &twoSided);
  EXPECT_EQ(twoSided, GL_FALSE);
}

}  // namespace
