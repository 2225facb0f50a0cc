// The saver view's wave state, held as the view holds it and built and
// stepped in the view's order, for the wave and render tests and the
// benchmarks: the one place outside the module that knows that order.
#pragma once

#include "wave/MeshPoint.h"
#include "wave/SurfaceNormals.h"
#include "wave/WaveMesh.h"

struct WaveFixture {
  enum class Start {
    built,    // as initWithFrame leaves it: the mesh and its normals made
    unbuilt,  // only the depth set: for tests of InitializeMesh itself
  };

  explicit WaveFixture(Start start = Start::built) {
    if (start == Start::built) {
      InitializeMesh(state);
      CalculateMeshNormals(state);
    }
  }
  WaveFixture(const WaveFixture&) = delete;
  WaveFixture& operator=(const WaveFixture&) = delete;

  // One animation frame of the model, as animateOneFrame runs it.
  void Step() {
    AdvanceMesh(state);
    CalculateMeshNormals(state);
    AdvanceSway(state);
  }

  // The same frame through the plain reference forms of the two passes.
  void StepReference() {
    AdvanceMeshReference(state);
    CalculateMeshNormalsReference(state);
    AdvanceSway(state);
  }

  // Zero-filled like the view's members, then the view's base depth.
  MeshGrid points{};
  MeshGrid normals{};
  float depth = kBaseDepth;
  float rotateAngle = 0;
  const WaveState state{points, normals, depth, rotateAngle};
};
