// Frame 1 as the saver view draws it, into the OpenGL context current now:
// for the scene tests, the frame tool and the render benchmark, on a wave
// state from WaveFixture.
#pragma once

#include <cstdint>

#include "render/SceneRenderer.h"
#include "tests/support/WaveFixture.h"

// The view's whole path to its first animation frame at width x height:
// scene state, projection, one model step, one draw, which generates the
// texture name (returned) and hands it to pictureStep.
inline std::uint32_t DrawFirstFrame(WaveFixture& wave, float width, float height,
                                    PictureStep pictureStep = {}) {
  SetUpSceneState();
  SetUpProjection(width, height);
  wave.Step();
  std::uint32_t tex = 0;
  DrawScene(wave.state, tex, pictureStep);
  return tex;
}
