// The wave mesh: builds the cloth once, then steps its travelling ripple and
// its sway one animation frame at a time. Called by the saver view at creation
// (InitializeMesh) and on every frame (AdvanceMesh, then AdvanceSway).
// None of these allocates or touches anything outside the given state.
#pragma once

#include "wave/MeshPoint.h"

// The depth of the cloth's rest plane, 14 units in front of the eye: the
// saver view sets _depth to it before InitializeMesh.
inline constexpr float kBaseDepth = -14.0F;

// Fills all six fields of every point of _points. Requires _depth to be set;
// leaves _normals and _rotateAngle alone.
void InitializeMesh(const WaveState& state);

// One frame's step of every phase, then the depths from the new phases.
// Leaves s, t and the normals alone.
void AdvanceMesh(const WaveState& state);

// One frame's step of the sway phase _rotateAngle.
void AdvanceSway(const WaveState& state);

// The straightforward form of AdvanceMesh: one sine per point. Kept as the
// reference the fast form is checked against, and for the benchmark.
void AdvanceMeshReference(const WaveState& state);
