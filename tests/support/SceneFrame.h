// A frame as the saver view draws it, into the OpenGL context current now:
// for the scene and module tests, the frame tool and the render benchmark,
// on a wave state from WaveFixture.
#pragma once

#include <cstdint>

#include "render/SceneRenderer.h"
#include "tests/support/WaveFixture.h"

// The view's whole path to its animation frame number `frame` at width x
// height: scene state, projection, that many model steps, one draw, which
// generates the texture name (returned) and hands it to pictureStep.
inline std::uint32_t DrawFrame(WaveFixture& wave, int frame, float width, float height,
                               PictureStep pictureStep = {}) {
  SetUpSceneState();
  SetUpProjection(width, height);
  for (int k = 0; k < frame; ++k) {
    wave.Step();
  }
  std::uint32_t tex = 0;
  DrawScene(wave.state, tex, pictureStep);
  return tex;
}

// Frame 1, the one the scene tests look at.
inline std::uint32_t DrawFirstFrame(WaveFixture& wave, float width, float height,
                                    PictureStep pictureStep = {}) {
  return DrawFrame(wave, 1, width, height, pictureStep);
}
