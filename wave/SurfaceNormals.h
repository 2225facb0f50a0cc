// Unit normals of the cloth for the fixed-function lighting. The saver view
// runs CalculateMeshNormals after InitializeMesh and after every AdvanceMesh.
#pragma once

#include "wave/MeshPoint.h"

// Writes x, y, z of out: the normal of the triangle p1, p2, p3 (v x u, z made
// positive), scaled to unit length unless its length is exactly zero.
void CalculateVectorNormal(const MeshPoint& p1, const MeshPoint& p2, const MeshPoint& p3,
                           MeshPoint& out);

// Fills x, y, z of every entry of _normals from _points; reads nothing else.
void CalculateMeshNormals(const WaveState& state);

// The same pass, one CalculateVectorNormal call per point: the reference the
// fast pass is checked against, and for the benchmark.
void CalculateMeshNormalsReference(const WaveState& state);
