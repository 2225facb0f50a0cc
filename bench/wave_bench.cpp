// One frame's model step, as the saver view runs it, against the plain form
// and against its floor: the 801 distinct sines and 2,601 square roots alone.
#include <benchmark/benchmark.h>

#include <cmath>

#include "tests/support/WaveFixture.h"

namespace {

void BM_ModelStep(benchmark::State& bench) {
  // Built once, so each pass goes on from the state the one before it left.
  WaveFixture wave;
  for (auto _ : bench) {
    wave.Step();
    benchmark::DoNotOptimize(wave.points[50][50].z);
  }
}
BENCHMARK(BM_ModelStep)->Unit(benchmark::kMicrosecond);

void BM_ModelStepPlain(benchmark::State& bench) {
  WaveFixture wave;
  for (auto _ : bench) {
    wave.StepReference();
    benchmark::DoNotOptimize(wave.points[50][50].z);
  }
}
BENCHMARK(BM_ModelStepPlain)->Unit(benchmark::kMicrosecond);

void BM_AdvanceMeshOnly(benchmark::State& bench) {
  WaveFixture wave;
  for (auto _ : bench) {
    AdvanceMesh(wave.state);
    benchmark::DoNotOptimize(wave.points[50][50].z);
  }
}
BENCHMARK(BM_AdvanceMeshOnly)->Unit(benchmark::kMicrosecond);

// No mesh is advanced here: the normals are worked out again and again from the points the fixture
// starts with.
void BM_NormalsOnly(benchmark::State& bench) {
  WaveFixture wave;
  for (auto _ : bench) {
    CalculateMeshNormals(wave.state);
    benchmark::DoNotOptimize(wave.normals[25][25].z);
  }
}
BENCHMARK(BM_NormalsOnly)->Unit(benchmark::kMicrosecond);

// The floor: what a frame cannot do without.
void BM_Floor801Sines2601Roots(benchmark::State& bench) {
  float phases[801];
  float roots[2601];
  for (int k = 0; k < 801; ++k) {
    // Phases run from 0 down to -0.007 x 800 = -5.6.
    phases[k] = -0.007F * static_cast<float>(k);
  }
  for (auto _ : bench) {
    for (float& phase : phases) {
      // Each result replaces its own input, so the next pass takes the sine of a new number and
      // the compiler cannot move the work out of the loop.
      phase = static_cast<float>(std::sin(static_cast<double>(phase)) + kBaseDepth);
    }
    for (int k = 0; k < 2601; ++k) {
      // The arguments run from 1.0 to 1.26 (k = 2600) and are the same in every pass; the calls
      // below make the compiler store the roots anew each time.
      roots[k] = static_cast<float>(std::sqrt(1.0 + (static_cast<double>(k) * 1e-4)));
    }
    benchmark::DoNotOptimize(phases);
    benchmark::DoNotOptimize(roots);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Floor801Sines2601Roots)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
