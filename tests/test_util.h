// Comparison helpers shared by the geometry tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/matrix.h"
#include "geometry/quaternion.h"
#include "geometry/vector.h"

namespace tests {

// a equals b to within tol (tol 0: exactly equal, -0 matching +0); NaN
// matches NaN.
inline ::testing::AssertionResult closeTo(double a, double b, double tol) {
  // When just one side is NaN the difference is NaN, the comparison is false and the check fails.
  bool ok = (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= tol;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " vs expected " << b << " (tol " << tol << ")";
}

// EXPECT_TRUE doesn't stop the test, so one call can report several wrong components, each by its
// letter.
inline void expectVector(geometry::Vector got, geometry::Vector want, double tol) {
  EXPECT_TRUE(closeTo(got.x, want.x, tol)) << "x";
  EXPECT_TRUE(closeTo(got.y, want.y, tol)) << "y";
  EXPECT_TRUE(closeTo(got.z, want.z, tol)) << "z";
  EXPECT_TRUE(closeTo(got.w, want.w, tol)) << "w";
}

// Compares component by component: q and -q describe the same rotation but count as different
// here.
inline void expectQuat(geometry::Quaternion got, geometry::Quaternion want, double tol) {
  EXPECT_TRUE(closeTo(got.s, want.s, tol)) << "s";
  EXPECT_TRUE(closeTo(got.x, want.x, tol)) << "x";
  EXPECT_TRUE(closeTo(got.y, want.y, tol)) << "y";
  EXPECT_TRUE(closeTo(got.z, want.z, tol)) << "z";
}

// Failures name the index into m, from 0 to 15, not a row and column.
inline void expectMatrix(geometry::Matrix4 got, geometry::Matrix4 want, double tol) {
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(closeTo(got.m[i], want.m[i], tol)) << "stored element " << i;
}

}  // namespace tests
