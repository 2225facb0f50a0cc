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

struct Wrap {
  int step;     // the first step on which the phase went up
  float angle;  // what it wrapped to
};

// Steps the mesh until the phase of point [i][j] first goes up; before that
// every step must take it down by 0.05 (within the float's rounding).
Wrap FirstWrap(int i, int j) {
  WaveFixture wave;
  float previous = wave.points[i][j].angle;
  for (int step = 1; step <= 1000; ++step) {
    AdvanceMesh(wave.state);
    const float angle = wave.points[i][j].angle;
    if (angle > previous) {
      return {step, angle};
    }
    EXPECT_NEAR(previous - angle, 0.05, 1e-5) << "step " << step;
    if (testing::Test::HasFailure()) break;
    previous = angle;
  }
  return {0, 0};
}

// Each phase falls from its start until it passes -2 pi, then wraps to just
// below zero: the later, the larger its start.
TEST(AdvanceMesh, PhasesFallByTheStepUntilTheirFirstWrap) {
  struct Case {
    const char* name;
    int i, j;
    Wrap first;
  };
  const Case cases[] = {
      {"zero phase", 0, 0, {126, -0.01682043F}},
      {"centre, one turn", 25, 25, {252, -0.0336413383F}},
      {"corner, four turns", 50, 50, {629, -0.0339832306F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Wrap wrap = FirstWrap(c.i, c.j);
    EXPECT_EQ(wrap.step, c.first.step);
    EXPECT_EQ(wrap.angle, c.first.angle);
  }
}

// One point given its own phase: the step must not borrow the depth of the
// points that normally share its phase. From -6.25 the step lands on
// -6.3000002, past -2 pi, and wraps to that plus 2 pi.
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

TEST(AdvanceSway, StepsAndFirstWrapsOnStep6284) {
  WaveFixture wave;
  AdvanceSway(wave.state);
  EXPECT_EQ(wave.rotateAngle, 0.001F);
  for (int step = 2; step <= 6283; ++step) {
    AdvanceSway(wave.state);
  }
  EXPECT_EQ(wave.rotateAngle, 6.28272724F) << "one step short of 2 pi";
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
