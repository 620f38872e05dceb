#include "tools/meshdistance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using Eigen::Vector3d;

namespace tools {

namespace {

double distanceTo(Vector3d p, Vector3d a, Vector3d b, Vector3d c) {
  return length(p - closestPointOnTriangle(p, a, b, c));
}

// The right triangle (0,0,0), (4,0,0), (0,4,0): a point in each region of
// its plane, and above it, has a known nearest point.
TEST(MeshDistance, NearestPointInEveryRegionOfATriangle) {
  const Vector3d a = Vector3d(0, 0, 0), b = Vector3d(4, 0, 0), c = Vector3d(0, 4, 0);
  struct Row {
    const char *region;
    Vector3d p = Vector3d::Zero(), nearest = Vector3d::Zero();
  } rows[] = {
      {"face, above", Vector3d(1, 1, 3), Vector3d(1, 1, 0)},
      {"face, below", Vector3d(1, 2, -2), Vector3d(1, 2, 0)},
      {"corner a", Vector3d(-1, -2, 1), a},
      {"corner b", Vector3d(6, -1, 0), b},
      {"corner c", Vector3d(-1, 7, 0), c},
      {"edge ab", Vector3d(2, -3, 1), Vector3d(2, 0, 0)},
      {"edge ac", Vector3d(-2, 1, 0), Vector3d(0, 1, 0)},
      {"edge bc", Vector3d(3, 3, 0), Vector3d(2, 2, 0)},
      {"on the face", Vector3d(0.5, 0.5, 0), Vector3d(0.5, 0.5, 0)},
  };
  for (const Row &row : rows) {
    const Vector3d q = closestPointOnTriangle(row.p, a, b, c);
    EXPECT_NEAR(length(q - row.nearest), 0, 1e-12) << row.region;
    // The corners' order does not matter.
    EXPECT_NEAR(length(closestPointOnTriangle(row.p, c, a, b) - row.nearest), 0, 1e-12) << row.region;
  }
}

// Collinear and coincident corners: the nearest point of the segment, or
// the corner, never a non-finite value.
TEST(MeshDistance, DegenerateTrianglesAreTheirEdges) {
  EXPECT_NEAR(distanceTo(Vector3d(1, 2, 0), Vector3d(0, 0, 0), Vector3d(2, 0, 0), Vector3d(4, 0, 0)), 2, 1e-12);
  EXPECT_NEAR(distanceTo(Vector3d(6, 0, 0), Vector3d(0, 0, 0), Vector3d(4, 0, 0), Vector3d(2, 0, 0)), 2, 1e-12);
  EXPECT_NEAR(distanceTo(Vector3d(0, 3, 4), Vector3d(0, 0, 0), Vector3d(0, 0, 0), Vector3d(0, 0, 0)), 5, 1e-12);
}

// The grid's answer is the brute-force minimum over all triangles, for
// queries near and far from a random soup of small and a few huge
// triangles; nothing within the limit gives the limit.
TEST(MeshDistance, GridAgreesWithBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> box(-20, 20), small(-1.5, 1.5), huge(-200, 200);
  std::vector<float> xyz;
  std::vector<int> triangles;
  for (int t = 0; t < 400; ++t) {
    const bool large = t % 100 == 0;
    const Vector3d centre = Vector3d(box(rng), box(rng), box(rng));
    for (int k = 0; k < 3; ++k) {
      const Vector3d v =
          large ? Vector3d(huge(rng), huge(rng), huge(rng)) : centre + Vector3d(small(rng), small(rng), small(rng));
      xyz.insert(xyz.end(), {float(v.x()), float(v.y()), float(v.z())});
      triangles.push_back(int(xyz.size() / 3) - 1);
    }
  }
  const TriangleGrid grid(xyz, triangles, 5.0);
  EXPECT_EQ(grid.triangles(), 400u);
  auto vertex = [&](int i) { return Vector3d(xyz[size_t(i) * 3], xyz[size_t(i) * 3 + 1], xyz[size_t(i) * 3 + 2]); };
  int inside = 0;
  for (int q = 0; q < 2000; ++q) {
    const Vector3d p = Vector3d(box(rng), box(rng), box(rng)) + Vector3d(box(rng), 0, 0);
    double best = 1e300;
    for (size_t t = 0; t < triangles.size(); t += 3)
      best = std::min(best, distanceTo(p, vertex(triangles[t]), vertex(triangles[t + 1]), vertex(triangles[t + 2])));
    const double limit = 3.0;
    const double got = grid.nearest(p, limit);
    if (best < limit) {
      ++inside;
      EXPECT_NEAR(got, best, 1e-9) << q;
    } else {
      EXPECT_DOUBLE_EQ(got, limit) << q;
    }
  }
  EXPECT_GT(inside, 200);  // the comparison saw both cases
  EXPECT_LT(inside, 1900);
}

// No triangles, and a query at a non-finite position: the limit.
TEST(MeshDistance, EmptyMeshAndNonFiniteQueryGiveTheLimit) {
  const TriangleGrid empty({}, {}, 5.0);
  EXPECT_DOUBLE_EQ(empty.nearest(Vector3d(0, 0, 0), 5.0), 5.0);
  const std::vector<float> xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const TriangleGrid one(xyz, {0, 1, 2}, 5.0);
  EXPECT_DOUBLE_EQ(one.nearest(Vector3d(NAN, 0, 0), 5.0), 5.0);
  EXPECT_NEAR(one.nearest(Vector3d(0.25, 0.25, 2), 5.0), 2.0, 1e-12);
}

}  // namespace

}  // namespace tools
