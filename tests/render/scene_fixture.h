// What the scene tests draw: the saver view's zero-filled wave state, built
// and stepped in the view's order, and the draw of one frame into a current
// headless context. Shared by the scene test files and the frame tool.
#pragma once

#include <cstdint>

#include "render/SceneRenderer.h"
#include "wave/MeshPoint.h"
#include "wave/SurfaceNormals.h"
#include "wave/WaveMesh.h"

struct SceneWave {
  MeshGrid points{};
  MeshGrid normals{};
  float depth = -14;
  float rotate = 0;
  WaveState state{points, normals, depth, rotate};

  SceneWave() {
    InitializeMesh(state);
    CalculateMeshNormals(state);
  }
  SceneWave(const SceneWave&) = delete;
  SceneWave& operator=(const SceneWave&) = delete;

  // One animation frame of the model, as the saver view runs it.
  void Step() {
    AdvanceMesh(state);
    CalculateMeshNormals(state);
    AdvanceSway(state);
  }
};

// The view's whole path to its first animation frame at width x height, with
// no picture: scene state, projection, one model step, one draw.
inline void DrawFirstFrame(SceneWave& wave, float width, float height) {
  SetUpSceneState();
  SetUpProjection(width, height);
  wave.Step();
  std::uint32_t tex = 0;
  DrawScene(wave.state, tex, PictureStep());
}
