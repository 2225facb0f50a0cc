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

// The normals of one row of cells, the same arithmetic as
// CalculateVectorNormal laid out in straight loops over plain arrays so the
// compiler can run them side by side. Each value still takes exactly the
// same single and double steps, so the numbers are unchanged.
void NormalsOfRow(const MeshPoint* row, const MeshPoint* above, MeshPoint* out) {
  float x[kMeshCells];
  float y[kMeshCells];
  float z[kMeshCells];
  for (int j = 0; j < kMeshCells; ++j) {
    const MeshPoint& p1 = row[j];
    const MeshPoint& p2 = row[j + 1];
    const MeshPoint& p3 = above[j];
    const float ux = p2.x - p1.x;
    const float uy = p2.y - p1.y;
    const float uz = p2.z - p1.z;
    const float vx = p3.x - p1.x;
    const float vy = p3.y - p1.y;
    const float vz = p3.z - p1.z;
    x[j] = (vy * uz) - (vz * uy);
    y[j] = (vz * ux) - (vx * uz);
    const float cz = (vx * uy) - (vy * ux);
    // Negating is exactly the double step of CalculateVectorNormal.
    z[j] = cz < 0 ? -cz : cz;
  }
  for (int j = 0; j < kMeshCells; ++j) {
    const float squares = ((x[j] * x[j]) + (y[j] * y[j])) + (z[j] * z[j]);
    const float length = static_cast<float>(std::sqrt(static_cast<double>(squares)));
    // Dividing by 1 leaves a zero-length vector exactly as it was.
    const float divisor = length != 0 ? length : 1.0F;
    out[j].x = x[j] / divisor;
    out[j].y = y[j] / divisor;
    out[j].z = z[j] / divisor;
  }
}

}  // namespace

// The last row and column reuse the cell before them, so their normals are
// the same numbers as their neighbours': copied rather than computed twice.
void CalculateMeshNormals(const WaveState& state) {
  MeshGrid& points = state._points;
  MeshGrid& normals = state._normals;
  for (int i = 0; i < kMeshCells; ++i) {
    NormalsOfRow(points[i], points[i + 1], normals[i]);
    CopyNormal(normals[i][kMeshCells - 1], normals[i][kMeshCells]);
  }
  for (int j = 0; j < kMeshPoints; ++j) {
    CopyNormal(normals[kMeshCells - 1][j], normals[kMeshCells][j]);
  }
}

void CalculateMeshNormalsReference(const WaveState& state) {
  for (int i = 0; i < kMeshPoints; ++i) {
    const int ci = i == kMeshCells ? kMeshCells - 1 : i;
    for (int j = 0; j < kMeshPoints; ++j) {
      const int cj = j == kMeshCells ? kMeshCells - 1 : j;
      CalculateVectorNormal(state._points[ci][cj], state._points[ci][cj + 1],
                            state._points[ci + 1][cj], state._normals[i][j]);
    }
  }
}
