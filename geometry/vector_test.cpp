/*
 * Checks the vector functions against worked values and the refraction against Snell's law. One
 * table collects results that are vectors, with a tolerance per case, and a second test covers the
 * functions returning a single number. Many inputs carry unusual w values so that a result shows
 * which operand its w came from. A final sweep over incidence angles tests properties of the
 * refracted ray instead of listed numbers.
 */
#include "geometry/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace geometry {

namespace {

// Expected x, y and z when projecting onto a zero vector, where the factor is 0 / 0; the
// reflection passes the value on.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct VectorCase {
  std::string name;
  Vector got;
  Vector want;
  double tol;  // 0: to the bit
};

TEST(GeometryVector, WorkedValues) {
  // a and b differ in w, 4 against 9, so a projection that kept the wrong one would be noticed.
  // Since a.b and b.b are both 4, the projection factor is exactly 1.
  const Vector a = vecCreate(1, 2, 3, 4);
  const Vector b = vecCreate(0, 2, 0, 9);
  // Both components of a unit direction at 45 degrees to the axes.
  const double h = std::sqrt(0.5);
  // The weights 1e-9 and -1e-9 sit exactly on the limit and must stay undivided, while 2e-9 is
  // divided. For refraction from 1 into 1.5 the sine is 0.7071 / 1.5 = 0.4714 and the cosine
  // sqrt(1 - 0.2222) = 0.8819; from 1.5 into 1 the sine would be 1.06, so the direction along the
  // surface comes back with the 0.25 of the normal.
  const std::vector<VectorCase> cases = {
      {"create keeps order", vecCreate(1, 2, 3, 4), Vector{1, 2, 3, 4}, 0},
      {"cartesian w=1 unchanged", vecToCartesian(vecCreate(2, 4, 6, 1)), Vector{2, 4, 6, 1}, 0},
      {"cartesian w=2", vecToCartesian(vecCreate(2, 4, 6, 2)), Vector{1, 2, 3, 1}, 0},
      {"cartesian w=-2", vecToCartesian(vecCreate(2, 4, 6, -2)), Vector{-1, -2, -3, 1}, 0},
      {"cartesian divides each", vecToCartesian(vecCreate(3, 4, 0, 5)), Vector{0.6, 0.8, 0, 1}, 0},
      {"cartesian w=0 unchanged", vecToCartesian(vecCreate(2, 4, 6, 0)), Vector{2, 4, 6, 0}, 0},
      {"cartesian w=1e-9 unchanged", vecToCartesian(vecCreate(2, 4, 6, 1e-9)), Vector{2, 4, 6, 1e-9}, 0},
      {"cartesian w=-1e-9 unchanged", vecToCartesian(vecCreate(2, 4, 6, -1e-9)), Vector{2, 4, 6, -1e-9}, 0},
      {"cartesian w=2e-9 divided", vecToCartesian(vecCreate(2, 4, 6, 2e-9)), Vector{1e9, 2e9, 3e9, 1}, 1e-6},
      {"add keeps first w", vecAdd(vecCreate(1, 2, 3, 5), vecCreate(1, 1, 1, 9)), Vector{2, 3, 4, 5}, 0},
      {"sub keeps first w", vecSub(vecCreate(1, 2, 3, 5), vecCreate(1, 1, 1, 9)), Vector{0, 1, 2, 5}, 0},
      {"scale keeps w", vecScale(2, vecCreate(1, 1, 1, 7)), Vector{2, 2, 2, 7}, 0},
      {"negate keeps w", vecNegate(vecCreate(1, -2, 3, 7)), Vector{-1, 2, -3, 7}, 0},
      {"cross w=1", vecCross(vecCreate(1, 0, 0, 5), vecCreate(0, 1, 0, 6)), Vector{0, 0, 1, 1}, 0},
      {"normalize reciprocal once", vecNormalize(vecCreate(3, 4, 0, 7)), Vector{0.6000000000000001, 0.8, 0, 7}, 0},
      {"normalize tiny unchanged", vecNormalize(vecCreate(1e-10, 0, 0, 5)), Vector{1e-10, 0, 0, 5}, 0},
      {"normalize zero unchanged", vecNormalize(vecCreate(0, 0, 0, 3)), Vector{0, 0, 0, 3}, 0},
      {"project w of b", vecProject(a, b), Vector{0, 2, 0, 9}, 0},
      {"reflect w of b", vecReflect(a, b), Vector{-1, 2, -3, 9}, 0},
      {"project onto zero", vecProject(a, vecCreate(0, 0, 0, 6)), Vector{kNaN, kNaN, kNaN, 6}, 0},
      {"reflect onto zero", vecReflect(a, vecCreate(0, 0, 0, 6)), Vector{kNaN, kNaN, kNaN, 6}, 0},
      {"combine empty", vecCombine({}), Vector{0, 0, 0, 1}, 0},
      {"combine three", vecCombine({{2, vecCreate(1, 0, 0, 5)}, {3, vecCreate(0, 1, 0, 5)}, {-1, vecCreate(1, 1, 1, 5)}}),
       Vector{1, 2, -1, 1}, 0},
      {"refract 45 deg 1 -> 1.5", vecRefract(vecCreate(h, -h, 0, 0), vecCreate(0, 1, 0, 0), 1, 1.5),
       Vector{0.47140, -0.88192, 0, 1}, 5e-6},
      {"refract normal incidence", vecRefract(vecCreate(0, -1, 0, 0), vecCreate(0, 1, 0, 0), 1, 1.5),
       Vector{0, -1, 0, 1}, 0},
      {"total internal reflection, w of n", vecRefract(vecCreate(h, -h, 0, 0), vecCreate(0, 1, 0, 0.25), 1.5, 1),
       Vector{1, 0, 0, 0.25}, 1e-15},
  };
  for (const VectorCase &c : cases) {
    // The results were computed while the table was built, so this names the failing case only for
    // the comparison.
    SCOPED_TRACE(c.name);
    tests::expectVector(c.got, c.want, c.tol);
  }
}

TEST(GeometryVector, ScalarResults) {
  const Vector a = vecCreate(1, 2, 3, 4);
  const Vector b = vecCreate(5, 6, 7, 8);
  EXPECT_EQ(vecGetX(a), 1);
  EXPECT_EQ(vecGetY(a), 2);
  EXPECT_EQ(vecGetZ(a), 3);
  EXPECT_EQ(vecGetW(a), 4);
  // 5 + 12 + 21 = 38; the four-component product below adds 4 * 8 = 32.
  EXPECT_EQ(vecDot(a, b), 38);   // w ignored
  EXPECT_EQ(vecDot4(a, b), 70);  // w included
  // The large w would dominate the length if it were included.
  EXPECT_EQ(vecNorm(vecCreate(3, 4, 0, 100)), 5);
}

// Refraction obeys Snell's law and gives a unit vector over a sweep of angles.
TEST(GeometryVector, RefractSnellLaw) {
  const Vector n = vecCreate(0, 0, 1, 0);
  // Runs from 1 to 85 degrees in 13 steps, leaving out normal and grazing incidence. Going into
  // the higher index keeps the sine below 1 / 1.33, about 0.75, so total internal reflection does
  // not occur.
  for (int deg = 1; deg < 90; deg += 7) {
    const double th = deg * 3.141592653589793 / 180;
    // Unit length and pointing against n, as a.n = -cos(th) is negative throughout the sweep.
    const Vector a = vecCreate(std::sin(th), 0, -std::cos(th), 0);
    const Vector r = vecRefract(a, n, 1.0, 1.33);
    SCOPED_TRACE(deg);
    EXPECT_NEAR(vecNorm(r), 1.0, 1e-12);
    // With the normal along z and the ray in the xz plane, r.x is the sine of the refraction
    // angle.
    EXPECT_NEAR(1.0 * std::sin(th), 1.33 * r.x, 1e-12);
    // The ray must continue to the far side of the surface.
    EXPECT_LT(r.z, 0);
    // Tells the refracted result from the total reflection result, which would carry the w of n,
    // here 0.
    EXPECT_EQ(r.w, 1);
  }
}

}  // namespace

}  // namespace geometry
