#include "wave/SurfaceNormals.h"

#include <cmath>

void CalculateVectorNormal(const MeshPoint& p1, const MeshPoint& p2, const MeshPoint& p3,
                           MeshPoint& out) {
  const float ux = p2.x - p1.x;
  const float uy = p2.y - p1.y;
  const float uz = p2.z - p1.z;
  const float vx = p3.x - p1.x;
  const float vy = p3.y - p1.y;
  const float vz = p3.z - p1.z;

  float x = (vy * uz) - (vz * uy);
  float y = (vz * ux) - (vx * uz);
  float z = (vx * uy) - (vy * ux);
  // Only z is turned toward the eye; x and y keep their signs.
  if (z < 0) {
    z = static_cast<float>(static_cast<double>(z) * -1.0);
  }
  const float squares = ((x * x) + (y * y)) + (z * z);
  const float length = static_cast<float>(std::sqrt(static_cast<double>(squares)));
  if (length != 0) {
    x = x / length;
    y = y / length;
    z = z / length;
  }
  out.x = x;
  out.y = y;
  out.z = z;
}

namespace {

void CopyNormal(const MeshPoint& from, MeshPoint& to) {
  to.x = from.x;
  to.y = from.y;
  to.z = from.z;
}

}  // namespace

// The last row and column reuse the cell before them, so their normals are
// the same numbers as their neighbours': copied rather than computed twice.
void CalculateMeshNormals(const WaveState& state) {
  MeshGrid& points = state._points;
  MeshGrid& normals = state._normals;
  for (int i = 0; i < kMeshCells; ++i) {
    for (int j = 0; j < kMeshCells; ++j) {
      CalculateVectorNormal(points[i][j], points[i][j + 1], points[i + 1][j], normals[i][j]);
    }
    CopyNormal(normals[i][kMeshCells - 1], normals[i][kMeshCells]);
  }
  for (int j = 0; j < kMeshPoints; ++j) {
    CopyNormal(normals[kMeshCells - 1][j], normals[kMeshCells][j]);
  }
}
