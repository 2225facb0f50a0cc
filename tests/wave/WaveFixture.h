// A zero-filled wave state as the saver view holds it, built the way the
// view builds it: depth -14, then the mesh and its normals.
#pragma once

#include "wave/MeshPoint.h"
#include "wave/SurfaceNormals.h"
#include "wave/WaveMesh.h"

struct WaveFixture {
  MeshGrid points{};
  MeshGrid normals{};
  float depth = -14.0F;
  float rotateAngle = 0;

  WaveState state() { return WaveState{points, normals, depth, rotateAngle}; }

  void Build() {
    InitializeMesh(state());
    CalculateMeshNormals(state());
  }

  // One animation frame of the model, in the saver view's order.
  void Step() {
    AdvanceMesh(state());
    CalculateMeshNormals(state());
    AdvanceSway(state());
  }
};
