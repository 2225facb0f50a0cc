#include "wave/WaveMesh.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kPhaseDivisor = 1250.0;
constexpr double kPhaseStep = 0.05;
constexpr double kSwayStep = 0.001;
constexpr double kTextureStep = 0.02;
constexpr int kCentre = 25;
constexpr int kPointCount = kMeshPoints * kMeshPoints;

// Points whose row times column agree start with the same phase and so keep
// sharing it: for each point, the first point (in row-major order) with the
// same product. 801 of the 2,601 points are their own representative.
constexpr std::array<std::uint16_t, kPointCount> MakeRepresentatives() {
  std::array<int, (kMeshCells * kMeshCells) + 1> first{};
  for (int& f : first) {
    f = -1;
  }
  std::array<std::uint16_t, kPointCount> rep{};
  for (int i = 0; i < kMeshPoints; ++i) {
    for (int j = 0; j < kMeshPoints; ++j) {
      const int index = (i * kMeshPoints) + j;
      if (first[i * j] < 0) {
        first[i * j] = index;
      }
      rep[index] = static_cast<std::uint16_t>(first[i * j]);
    }
  }
  return rep;
}

constexpr std::array<std::uint16_t, kPointCount> kRepresentative = MakeRepresentatives();

// The depth of a phase: the sine in double, the base depth added in double.
float DepthOf(float angle, float depth) {
  return static_cast<float>(std::sin(static_cast<double>(angle)) + static_cast<double>(depth));
}

float SteppedPhase(float angle) {
  float stepped = static_cast<float>(static_cast<double>(angle) - kPhaseStep);
  if (stepped < -gPITimes2) {
    stepped = stepped + gPITimes2;
  }
  return stepped;
}

void SetGridPosition(MeshPoint& p, int i, int j) {
  p.x = static_cast<float>(j) - kCentre;
  p.y = static_cast<float>(i) - kCentre;
}

}  // namespace

void InitializeMesh(const WaveState& state) {
  for (int i = 0; i < kMeshPoints; ++i) {
    for (int j = 0; j < kMeshPoints; ++j) {
      MeshPoint& p = state._points[i][j];
      const double product = static_cast<double>(i * j);
      p.angle =
          static_cast<float>(2.0 * (product / kPhaseDivisor * static_cast<double>(gPITimes2)));
      SetGridPosition(p, i, j);
      p.z = DepthOf(p.angle, state._depth);
      p.s = static_cast<float>(static_cast<double>(static_cast<float>(j)) * kTextureStep);
      p.t = static_cast<float>(static_cast<double>(static_cast<float>(kMeshCells - i)) *
                               kTextureStep);
    }
  }
}

void AdvanceMeshReference(const WaveState& state) {
  for (int i = 0; i < kMeshPoints; ++i) {
    for (int j = 0; j < kMeshPoints; ++j) {
      MeshPoint& p = state._points[i][j];
      p.angle = SteppedPhase(p.angle);
      SetGridPosition(p, i, j);
      p.z = DepthOf(p.angle, state._depth);
    }
  }
}

// Same numbers as the reference, with one sine per distinct phase: a point
// reuses its representative's depth when their new phases are bit-equal
// (always, for a mesh that only this module has stepped), else takes its own.
void AdvanceMesh(const WaveState& state) {
  MeshPoint* points = &state._points[0][0];
  const float depth = state._depth;
  for (int i = 0; i < kMeshPoints; ++i) {
    for (int j = 0; j < kMeshPoints; ++j) {
      const int index = (i * kMeshPoints) + j;
      MeshPoint& p = points[index];
      p.angle = SteppedPhase(p.angle);
      SetGridPosition(p, i, j);
      const MeshPoint& rep = points[kRepresentative[index]];
      const bool shared = kRepresentative[index] != index && rep.angle == p.angle &&
                          std::signbit(rep.angle) == std::signbit(p.angle);
      p.z = shared ? rep.z : DepthOf(p.angle, depth);
    }
  }
}

void AdvanceSway(const WaveState& state) {
  float& angle = state._rotateAngle;
  angle = static_cast<float>(static_cast<double>(angle) + kSwayStep);
  if (angle > gPITimes2) {
    angle = angle - gPITimes2;
  }
}
