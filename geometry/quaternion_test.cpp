/*
 * Checks the quaternion functions against hand-worked values and against Eigen on seeded random
 * rotations. The worked cases are rows of a table compared with a tolerance of their own, and
 * results that are single numbers have a separate test. The random test also plays the conversions
 * off against each other: quaternion to matrix and back, and the axis-angle quaternion against
 * matRotation. Where a result may come back as either q or -q, sameUpToSign accepts both.
 */
#include "geometry/quaternion.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace geometry {

namespace {

// It does not compare equal even to itself, so rows that want it depend on expectQuat matching one
// not-a-number with another.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The same literal as in the conversions, so expected values such as std::cos(kPi / 2) can be
// compared with tolerance 0.
const double kPi = 3.141592653589793;

struct QuatCase {
  std::string name;
  Quaternion got;
  Quaternion want;
  double tol;
};

// In the linear branch case 1 - cos is about 5e-9, so s is the plain mean of 1 and 0.999999995.
// Extrapolating to t = 2 uses the weights -1 and sqrt(2), which turn the 90 degree input into 180
// degrees. The tie cases are not rotations; they only steer the choice of diagonal element: for
// diag(0, 0, -1), S is sqrt(2) and x is half of it, which is h.
TEST(GeometryQuaternion, WorkedValues) {
  const double h = std::sqrt(0.5);
  const std::vector<QuatCase> cases = {
      {"i j = k", quatMul(quatCreate(0, 1, 0, 0), quatCreate(0, 0, 1, 0)), Quaternion{0, 0, 0, 1}, 0},
      {"j i = -k", quatMul(quatCreate(0, 0, 1, 0), quatCreate(0, 1, 0, 0)), Quaternion{0, 0, 0, -1}, 0},
      {"add", quatAdd(quatCreate(1, 2, 3, 4), quatCreate(4, 3, 2, 1)), Quaternion{5, 5, 5, 5}, 0},
      {"sub", quatSub(quatCreate(1, 2, 3, 4), quatCreate(4, 3, 2, 1)), Quaternion{-3, -1, 1, 3}, 0},
      {"scale", quatScale(2, quatCreate(1, 2, 3, 4)), Quaternion{2, 4, 6, 8}, 0},
      {"conjugate", quatConjugate(quatCreate(1, 2, 3, 4)), Quaternion{1, -2, -3, -4}, 0},
      {"axis angle 90 about z", quatFromAxisAngle(90, 0, 0, 1), Quaternion{h, 0, 0, h}, 2e-16},
      {"axis angle about zero axis", quatFromAxisAngle(90, 0, 0, 0), Quaternion{h, kNaN, kNaN, kNaN}, 2e-16},
      {"axis angle 180 about x", quatFromAxisAngle(180, 1, 0, 0), Quaternion{std::cos(kPi / 2), 1, 0, 0}, 0},
      {"slerp halfway", quatSlerp(quatFromAxisAngle(0, 0, 0, 1), quatFromAxisAngle(90, 0, 0, 1), 0.5),
       quatFromAxisAngle(45, 0, 0, 1), 1e-15},
      {"slerp takes the shorter arc",
       quatSlerp(quatFromAxisAngle(0, 0, 0, 1), quatScale(-1, quatFromAxisAngle(90, 0, 0, 1)), 0.5),
       quatFromAxisAngle(45, 0, 0, 1), 1e-15},
      {"slerp normalises its inputs", quatSlerp(quatCreate(2, 0, 0, 0), quatCreate(0, 0, 0, 3), 0.5),
       Quaternion{h, 0, 0, h}, 1e-15},
      {"slerp linear branch", quatSlerp(quatCreate(1, 0, 0, 0), quatCreate(1, 0.0001, 0, 0), 0.5),
       Quaternion{0.9999999975, 0.00004999999975, 0, 0}, 1e-15},
      {"slerp extrapolates", quatSlerp(quatFromAxisAngle(0, 0, 0, 1), quatFromAxisAngle(90, 0, 0, 1), 2),
       quatFromAxisAngle(180, 0, 0, 1), 1e-15},
      {"inverse", quatInverse(quatCreate(1, 2, 3, 4)), Quaternion{1.0 / 30, -2.0 / 30, -3.0 / 30, -4.0 / 30}, 0},
      {"inverse of zero", quatInverse(quatCreate(0, 0, 0, 0)), Quaternion{kNaN, kNaN, kNaN, kNaN}, 0},
      {"normalize", quatNormalize(quatCreate(1, 1, 1, 1)), Quaternion{0.5, 0.5, 0.5, 0.5}, 0},
      {"normalize tiny unchanged", quatNormalize(quatCreate(1e-10, 0, 0, 0)), Quaternion{1e-10, 0, 0, 0}, 0},
      {"from identity", quatFromMatrix(matIdentity()), Quaternion{1, 0, 0, 0}, 0},
      {"from 180 about x: x branch", quatFromMatrix(matRotation(180, 1, 0, 0)), Quaternion{0, 1, 0, 0}, 1e-16},
      {"from 180 about y: y branch", quatFromMatrix(matRotation(180, 0, 1, 0)), Quaternion{0, 0, 1, 0}, 1e-16},
      {"from 180 about z: z branch", quatFromMatrix(matRotation(180, 0, 0, 1)), Quaternion{0, 0, 0, 1}, 1e-16},
      // Ties between diagonal elements go to the earlier one.
      {"tie of m00 and m11 takes x", quatFromMatrix(matScaling(0, 0, -1)), Quaternion{0, h, 0, 0}, 1e-16},
      {"tie of m11 and m22 takes y", quatFromMatrix(matScaling(-1, 0, 0)), Quaternion{0, 0, h, 0}, 1e-16},
      {"tie of all three takes x", quatFromMatrix(matScaling(-1, -1, -1)), Quaternion{0, h, 0, 0}, 1e-16},
  };
  for (const QuatCase &c : cases) {
    SCOPED_TRACE(c.name);
    tests::expectQuat(c.got, c.want, c.tol);
  }
}

// The blended quaternion checked below has a norm of about 1 - 1.25e-9, just under the bound of 1
// - 1e-9, so renormalising it would fail the test.
TEST(GeometryQuaternion, ScalarResults) {
  EXPECT_EQ(quatAngle(quatCreate(std::cos(30 * kPi / 180), 0.5, 0, 0)), 59.999999999999986);
  EXPECT_TRUE(std::isnan(quatAngle(quatCreate(1.5, 0, 0, 0))));
  tests::expectVector(quatAxis(quatCreate(0.5, 0.1, 0.2, 0.3)), Vector{0.1, 0.2, 0.3, 0}, 0);
  EXPECT_EQ(quatDot(quatCreate(1, 2, 3, 4), quatCreate(5, 6, 7, 8)), 70);
  EXPECT_EQ(quatNormSquared(quatCreate(1, 2, 3, 4)), 30);
  EXPECT_EQ(quatNorm(quatCreate(1, 1, 1, 1)), 2);
  // The linear blend is not renormalised.
  EXPECT_LT(quatNorm(quatSlerp(quatCreate(1, 0, 0, 0), quatCreate(1, 0.0001, 0, 0), 0.5)), 1 - 1e-9);
  // 180 about y from its matrix: s is the rounding error of sin 180 deg.
  const Quaternion q = quatFromMatrix(matRotation(180, 0, 1, 0));
  EXPECT_EQ(q.y, 1);
  // The computed sine of 180 degrees is about 1.2e-16. With S = 2 the factor is 0.25, and m02 -
  // m20 is twice the sine, so s is about 6e-17.
  EXPECT_GT(q.s, 0);
  EXPECT_LT(q.s, 1e-16);
}

// --- Agreement with Eigen on seeded random inputs ---

Eigen::Quaterniond toEigen(Quaternion q) { return Eigen::Quaterniond(q.s, q.x, q.y, q.z); }

// Four independent normal draws, once normalised, point in a direction spread evenly over the unit
// sphere in four dimensions, so no kind of rotation is favoured.
Quaternion randomUnit(std::mt19937_64 &rng) {
  std::normal_distribution<double> n;
  return quatNormalize(quatCreate(n(rng), n(rng), n(rng), n(rng)));
}

Eigen::Matrix3d block3(const Matrix4 &m) {
  Eigen::Matrix3d e;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) e(r, k) = matGet(m, r + 1, k + 1);
  return e;
}

// Same rotation quaternion up to the sign of all four components.
::testing::AssertionResult sameUpToSign(Quaternion got, const Eigen::Quaterniond &want, double tol) {
  const Eigen::Vector4d g(got.s, got.x, got.y, got.z), w(want.w(), want.x(), want.y(), want.z());
  // One sign is applied to all four components at once, so a result with only some signs wrong
  // still fails.
  const double err = std::min((g - w).cwiseAbs().maxCoeff(), (g + w).cwiseAbs().maxCoeff());
  if (err <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error " << err;
}

constexpr int kRandomCases = 300;

TEST(GeometryQuaternionEigen, ConversionsProductsAndSlerp) {
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> unit(0, 1), angle(-360, 360), axis(-3, 3);
  for (int i = 0; i < kRandomCases; ++i) {
    SCOPED_TRACE(i);
    const Quaternion p = randomUnit(rng), q = randomUnit(rng);
    const double t = unit(rng);
    EXPECT_LE((block3(quatToMatrix(p)) - toEigen(p).toRotationMatrix()).cwiseAbs().maxCoeff(), 1e-12);
    // The sign can differ here because quatFromMatrix returns a positive s when the trace is
    // positive, whatever sign p had.
    EXPECT_TRUE(sameUpToSign(quatFromMatrix(quatToMatrix(p)), toEigen(p), 1e-12));
    const Eigen::Quaterniond fromEigenMatrix(toEigen(p).toRotationMatrix());
    EXPECT_TRUE(sameUpToSign(quatFromMatrix(quatToMatrix(p)), fromEigenMatrix, 1e-12));
    EXPECT_TRUE(sameUpToSign(quatSlerp(p, q, t), toEigen(p).slerp(t, toEigen(q)), 1e-12));
    EXPECT_TRUE(sameUpToSign(quatMul(p, q), toEigen(p) * toEigen(q), 1e-12));

    const double deg = angle(rng), ax = axis(rng), ay = axis(rng), az = axis(rng);
    const Eigen::AngleAxisd aa(deg * M_PI / 180, Eigen::Vector3d(ax, ay, az).normalized());
    const Quaternion r = quatFromAxisAngle(deg, ax, ay, az);
    EXPECT_TRUE(sameUpToSign(r, Eigen::Quaterniond(aa), 1e-12));
    EXPECT_LE((block3(quatToMatrix(r)) - block3(matRotation(deg, ax, ay, az))).cwiseAbs().maxCoeff(), 1e-12);
    // The cosine drops the sign of the half angle, so -300 degrees reads back as 300. The
    // tolerance is wider because acos magnifies rounding errors when s is close to 1 or -1.
    EXPECT_NEAR(quatAngle(r), std::fabs(deg), 1e-6);
  }
}

}  // namespace

}  // namespace geometry
