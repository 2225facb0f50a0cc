// Twenty thousand frames of the model: the grid and texture never move, the
// phases and the sway stay in range, the normals stay unit and face the eye,
// and the fast mesh step is bit for bit the plain one on every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/support/WaveFixture.h"

namespace {

constexpr int kFrames = 20000;

// FNV-1a over the whole state's bytes.
std::uint64_t Fingerprint(const WaveFixture& wave) {
  std::uint64_t hash = 1469598103934665603ULL;
  auto mix = [&hash](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < size; ++k) {
      hash = (hash ^ bytes[k]) * 1099511628211ULL;
    }
  };
  mix(wave.points, sizeof wave.points);
  mix(wave.normals, sizeof wave.normals);
  mix(&wave.rotateAngle, sizeof wave.rotateAngle);
  return hash;
}

// Bit for bit on purpose: equal floats are not enough (-0 and 0, NaNs).
bool SameBits(const MeshGrid& a, const MeshGrid& b) {
  return std::memcmp(a, b, sizeof a) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

void ExpectGridAndTextureFixed(const MeshGrid& points, const MeshGrid& start) {
  for (int i = 0; i < kMeshPoints; ++i) {
    for (int j = 0; j < kMeshPoints; ++j) {
      const MeshPoint& p = points[i][j];
      const MeshPoint& q = start[i][j];
      ASSERT_TRUE(p.x == q.x && p.y == q.y && p.s == q.s && p.t == q.t) << i << "," << j;
    }
  }
}

void ExpectUnitNormalsFacingTheEye(const MeshGrid& normals) {
  for (const auto& row : normals) {
    for (const MeshPoint& n : row) {
      const double length =
          std::sqrt((double(n.x) * n.x) + (double(n.y) * n.y) + (double(n.z) * n.z));
      ASSERT_NEAR(length, 1.0, 2.5e-7);
      ASSERT_GT(n.z, 0);
    }
  }
}

TEST(LongRun, TwentyThousandFramesStayBoundedAndExact) {
  WaveFixture fast;
  WaveFixture plain;
  MeshGrid start{};
  std::memcpy(start, fast.points, sizeof start);

  for (int frame = 1; frame <= kFrames; ++frame) {
    fast.Step();
    plain.StepReference();
    ASSERT_TRUE(SameBits(fast.points, plain.points)) << "frame " << frame;
    ASSERT_TRUE(SameBits(fast.normals, plain.normals)) << "frame " << frame;

    // The largest starting phase has wrapped by frame 629; from then on
    // every phase stays in [-2 pi, 0].
    for (int i = 0; frame >= 629 && i < kMeshPoints; ++i) {
      for (int j = 0; j < kMeshPoints; ++j) {
        const float angle = fast.points[i][j].angle;
        ASSERT_TRUE(angle >= -gPITimes2 && angle <= 0.0F) << i << "," << j << " frame " << frame;
      }
    }
    ASSERT_GE(fast.rotateAngle, 0.0F);
    ASSERT_LE(fast.rotateAngle, gPITimes2);
    if (frame % 1000 == 0) {
      ExpectGridAndTextureFixed(fast.points, start);
      ExpectUnitNormalsFacingTheEye(fast.normals);
    }
  }
  // The same bits on every compiler and flag set this project builds with
  // (optimised, debug, sanitizers, -march=native, clang).
  EXPECT_EQ(Fingerprint(fast), 0xaac413a595d59ca7ULL);
}

// Ten times as long, the model alone, for the memory bench's 200,000-frame
// run (bench/bench-memory.sh runs it): still in range at the end.
TEST(LongRun, DISABLED_TwoHundredThousandFramesStayBounded) {
  constexpr int kLongFrames = 200000;
  WaveFixture wave;
  MeshGrid start{};
  std::memcpy(start, wave.points, sizeof start);
  float lowest = 0.0F;
  float highest = -gPITimes2;
  for (int frame = 1; frame <= kLongFrames; ++frame) {
    wave.Step();
    for (int i = 0; frame >= 629 && i < kMeshPoints; ++i) {
      for (const MeshPoint& p : wave.points[i]) {
        lowest = std::min(lowest, p.angle);
        highest = std::max(highest, p.angle);
      }
    }
    ASSERT_TRUE(wave.rotateAngle >= 0.0F && wave.rotateAngle <= gPITimes2) << "frame " << frame;
    if (frame % 10000 == 0) {
      ExpectGridAndTextureFixed(wave.points, start);
      ExpectUnitNormalsFacingTheEye(wave.normals);
    }
  }
  EXPECT_GE(lowest, -gPITimes2);
  EXPECT_LE(highest, 0.0F);
  std::printf("after %d frames: phases within [%.6f, %.6f], sway %.6f\n", kLongFrames, lowest,
              highest, wave.rotateAngle);
}

}  // namespace
