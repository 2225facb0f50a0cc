#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/WaveFixture.h"

namespace {

struct PointCase {
  int i, j;
  float x, y, z, angle, s, t;
};

TEST(InitializeMesh, SetsEveryFieldOfTheNamedPoints) {
  WaveFixture wave;
  const PointCase cases[] = {
      {0, 0, -25, -25, -14.0F, 0, 0, 1.0F},
      {25, 25, 0, 0, -14.0F, 6.2831855F, 0.5F, 0.5F},
      {50, 50, 25, 25, -13.999999F, 25.132742F, 1.0F, 0.0F},
      {1, 1, -24, -24, -13.989947F, 0.010053096F, 0.02F, 0.98F},
      {10, 5, -20, -15, -13.518247F, 0.50265485F, 0.1F, 0.8F},
      {50, 1, -24, 25, -13.518247F, 0.50265485F, 0.02F, 0.0F},
      {1, 50, 25, -24, -13.518247F, 0.50265485F, 1.0F, 0.98F},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.i << "][" << c.j << "]");
    const MeshPoint& p = wave.points[c.i][c.j];
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.z, c.z);
    EXPECT_EQ(p.angle, c.angle);
    EXPECT_EQ(p.s, c.s);
    EXPECT_EQ(p.t, c.t);
  }
  EXPECT_EQ(wave.points[25][25].angle, gPITimes2);
}

TEST(InitializeMesh, LeavesNormalsAndSwayAlone) {
  WaveFixture wave(WaveFixture::Start::unbuilt);
  wave.rotateAngle = 0.25F;
  InitializeMesh(wave.state);
  const MeshGrid zero{};
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): all bits zero, on purpose
  EXPECT_EQ(std::memcmp(wave.normals, zero, sizeof zero), 0);
  EXPECT_EQ(wave.rotateAngle, 0.25F);
}

TEST(AdvanceMesh, ZeroPhaseFirstWrapsOnStep126) {
  WaveFixture wave;
  for (int step = 1; step <= 125; ++step) {
    AdvanceMesh(wave.state);
  }
  EXPECT_GT(wave.points[0][0].angle, -gPITimes2);
  EXPECT_LT(wave.points[0][0].angle, -6.2F);
  AdvanceMesh(wave.state);
  EXPECT_EQ(wave.points[0][0].angle, -0.01682043F);
}

TEST(AdvanceMesh, CornerPointFirstWrapsOnStep629) {
  WaveFixture wave;
  for (int step = 1; step <= 628; ++step) {
    AdvanceMesh(wave.state);
  }
  const float before = wave.points[50][50].angle;
  EXPECT_LT(before, -6.2F);
  AdvanceMesh(wave.state);
  EXPECT_GT(wave.points[50][50].angle, -0.06F);
  EXPECT_LT(wave.points[50][50].angle, 0.0F);
}

// One point given its own phase: the step must not borrow the depth of the
// points that normally share its phase.
TEST(AdvanceMesh, StepsAndWrapsASinglePhase) {
  struct Case {
    float start, stepped;
  };
  const Case cases[] = {{-6.25F, -0.016814709F}, {-6.2F, -6.25F}, {0.0F, -0.05F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    WaveFixture wave;
    wave.points[50][1].angle = c.start;
    AdvanceMesh(wave.state);
    const MeshPoint& p = wave.points[50][1];
    EXPECT_EQ(p.angle, c.stepped);
    EXPECT_EQ(p.z, static_cast<float>(std::sin(static_cast<double>(c.stepped)) - 14.0));
  }
}

TEST(AdvanceMesh, StepFromMinus625ReachesMinus63BeforeTheWrap) {
  EXPECT_EQ(static_cast<float>(static_cast<double>(-6.25F) - 0.05), -6.3000002F);
  EXPECT_LT(-6.3000002F, -gPITimes2);
}

TEST(AdvanceSway, StepsAndFirstWrapsOnStep6284) {
  WaveFixture wave;
  AdvanceSway(wave.state);
  EXPECT_EQ(wave.rotateAngle, 0.001F);
  for (int step = 2; step <= 6283; ++step) {
    AdvanceSway(wave.state);
  }
  EXPECT_LT(wave.rotateAngle, gPITimes2);
  EXPECT_EQ(static_cast<float>(static_cast<double>(wave.rotateAngle) + 0.001), 6.283727F);
  AdvanceSway(wave.state);
  EXPECT_EQ(wave.rotateAngle, 0.00054168701F);
}

TEST(AdvanceMesh, SharedPhasesAndTheZeroLinesMoveTogether) {
  WaveFixture wave;
  for (int frame = 0; frame < 1500; ++frame) {
    wave.Step();
    const MeshPoint& a = wave.points[10][5];
    for (const MeshPoint* b : {&wave.points[50][1], &wave.points[1][50], &wave.points[5][10]}) {
      ASSERT_EQ(a.angle, b->angle) << "frame " << frame;
      ASSERT_EQ(a.z, b->z) << "frame " << frame;
    }
    for (int k = 0; k < kMeshPoints; ++k) {
      ASSERT_EQ(wave.points[0][k].angle, wave.points[0][0].angle);
      ASSERT_EQ(wave.points[k][0].z, wave.points[0][0].z);
    }
  }
}

}  // namespace
