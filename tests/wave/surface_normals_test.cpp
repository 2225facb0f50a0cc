#include <gtest/gtest.h>

#include "tests/support/WaveFixture.h"

namespace {

MeshPoint At(float x, float y, float z) { return MeshPoint{x, y, z, 0, 0, 0}; }

TEST(CalculateVectorNormal, MatchesTheWorkedCases) {
  struct Case {
    const char* name;
    MeshPoint p1, p2, p3;
    float x, y, z;
  };
  const float h = 0.70710677F;
  const Case cases[] = {
      {"rise to the right", At(0, 0, -14), At(1, 0, -13), At(0, 1, -14), h, 0, h},
      {"rise upward", At(0, 0, -14), At(1, 0, -14), At(0, 1, -13), 0, h, h},
      {"z already positive", At(0, 0, 0), At(0, 1, 0), At(1, 0, 0), 0, 0, 1},
      {"normal along y", At(0, 0, 0), At(1, 0, 0), At(0, 0, 1), 0, 1, 0},
      {"unnormalised edges", At(0, 0, 0), At(2, 0, 0), At(0, 3, 0), 0, 0, 1},
      {"three equal points", At(1, 2, 3), At(1, 2, 3), At(1, 2, 3), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshPoint out{9, 9, 9, 7, 7, 7};
    CalculateVectorNormal(c.p1, c.p2, c.p3, out);
    EXPECT_EQ(out.x, c.x);
    EXPECT_EQ(out.y, c.y);
    EXPECT_EQ(out.z, c.z);
    // Only x, y and z are written.
    EXPECT_EQ(out.angle, 7);
    EXPECT_EQ(out.s, 7);
    EXPECT_EQ(out.t, 7);
  }
}

TEST(CalculateVectorNormal, TurnsOnlyZTowardTheEye) {
  // v x u is (1, 1, -1) here: z turns, x and y keep their signs, so the
  // vector is not negated as a whole.
  MeshPoint out{};
  CalculateVectorNormal(At(0, 0, 0), At(1, 0, 1), At(0, 1, 1), out);
  EXPECT_EQ(out.x, 0.57735026F);
  EXPECT_EQ(out.y, 0.57735026F);
  EXPECT_EQ(out.z, 0.57735026F);
}

TEST(CalculateMeshNormals, FlatClothFacesTheEye) {
  WaveFixture wave;
  for (auto& row : wave.points) {
    for (MeshPoint& p : row) {
      p.z = kBaseDepth;
    }
  }
  CalculateMeshNormals(wave.state);
  for (const auto& row : wave.normals) {
    for (const MeshPoint& n : row) {
      ASSERT_EQ(n.x, 0);
      ASSERT_EQ(n.y, 0);
      ASSERT_EQ(n.z, 1);
    }
  }
}

TEST(CalculateMeshNormals, LastRowAndColumnRepeatTheOnesBefore) {
  WaveFixture wave;
  for (int frame = 0; frame < 3; ++frame) {
    wave.Step();
  }
  auto same = [](const MeshPoint& a, const MeshPoint& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  };
  for (int k = 0; k < kMeshPoints; ++k) {
    EXPECT_TRUE(same(wave.normals[50][k], wave.normals[49][k])) << "column " << k;
    EXPECT_TRUE(same(wave.normals[k][50], wave.normals[k][49])) << "row " << k;
  }
  EXPECT_TRUE(same(wave.normals[50][50], wave.normals[49][49]));
  // The interior normal is the one of the cell's own triangle.
  MeshPoint expected{};
  CalculateVectorNormal(wave.points[7][9], wave.points[7][10], wave.points[8][9], expected);
  EXPECT_TRUE(same(wave.normals[7][9], expected));
  // angle, s and t of the normals keep the storage's zero.
  EXPECT_EQ(wave.normals[7][9].angle, 0);
  EXPECT_EQ(wave.normals[7][9].s, 0);
}

}  // namespace
