// The cloth's grid record and the wave state the saver view holds.
// Pure numbers: no platform or graphics header may be included here.
#pragma once

// One grid point of the cloth: position, wave phase and texture coordinate.
struct MeshPoint {
  float x;
  float y;
  float z;
  float angle;
  float s;
  float t;
};

// 51 points a side, indexed [i][j]: i the row (bottom to top), j the column.
inline constexpr int kMeshPoints = 51;
inline constexpr int kMeshCells = kMeshPoints - 1;
using MeshGrid = MeshPoint[kMeshPoints][kMeshPoints];

// 2 pi rounded to the nearest float (0x40C90FDB). Every wrap and the starting
// phases use this value; double arithmetic widens it, never a double pi.
inline constexpr float gPITimes2 = 6.28318530717958647692f;

// Non-owning references to the wave state that lives inside the saver view,
// so the view keeps its fixed-size arrays and the operations take them.
struct WaveState {
  MeshGrid& _points;
  MeshGrid& _normals;
  float& _depth;
  float& _rotateAngle;
};
