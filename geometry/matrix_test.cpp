/*
 * Checks the matrix functions in two ways: against results worked out by hand, and against Eigen
 * on pseudo-random inputs. The worked cases sit in tables whose rows hold a computed and an
 * expected value, and a loop compares them under the row's name. The Eigen tests seed their own
 * generator, convert inputs and results with toEigen, and compare through relClose or EXPECT_NEAR,
 * so no state passes from one test to another.
 */
#include "geometry/matrix.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace geometry {

namespace {

// Element (r, k) is 4 * r + k, so the sixteen values differ and a swapped or shifted index shows
// up as a wrong number.
Matrix4 sequence() { return matCreate(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

TEST(GeometryMatrix, StorageIsColumnMajorAndCreateTakesRows) {
  Matrix4 m = sequence();
  // Storage walks down the columns: entry 1 is row 1 of column 0, which holds 4, while entry 4 is
  // row 0 of column 1, which holds 1.
  const double stored[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  const double *e = matElements(&m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(e[i], stored[i]) << i;
  EXPECT_EQ(matGet(m, 1, 2), 1);
  EXPECT_EQ(matGet(m, 2, 1), 4);
  EXPECT_EQ(matGet(m, 4, 3), 14);
  matElements(&m)[4 * 3 + 1] = 99;  // row 1, column 3
  EXPECT_EQ(matGet(m, 2, 4), 99);
  tests::expectMatrix(matTranspose(sequence()), matCreate(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), 0);
}

struct VectorCase {
  std::string name;
  Vector got;
  Vector want;
  double tol;
};

// The product case scales (1, 1, 1) to (2, 2, 2) and then shifts x to 3; the opposite order would
// give 4. The w row sums 1 + 2 + 3 + 4 * 2 = 14. The solve cases pin the cut-off: a determinant of
// exactly 1e-8 is still solved because the comparison is strict, while 0.001 times the identity is
// invertible but has determinant 1e-12 and yields zeros.
TEST(GeometryMatrix, TransformWorkedValues) {
  const Matrix4 rotZ = matRotation(90, 0, 0, 1);
  const std::vector<VectorCase> cases = {
      {"translation moves a point", matTransformVector(matTranslation(1, 2, 3), vecCreate(0, 0, 0, 1)),
       Vector{1, 2, 3, 1}, 0},
      {"translation keeps a direction", matTransformVector(matTranslation(1, 2, 3), vecCreate(1, 0, 0, 0)),
       Vector{1, 0, 0, 0}, 0},
      {"rotation 90 about z", matTransformVector(rotZ, vecCreate(1, 0, 0, 1)), Vector{0, 1, 0, 1}, 1e-16},
      {"product applies the right factor first",
       matTransformVector(matMul(matTranslation(1, 0, 0), matScaling(2, 2, 2)), vecCreate(1, 1, 1, 1)),
       Vector{3, 2, 2, 1}, 0},
      {"w row takes part", matTransformVector(matCreate(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 4),
                                              vecCreate(1, 1, 1, 2)),
       Vector{1, 1, 1, 14}, 0},
      {"cross matrix", matTransformVector(matCrossMatrix(vecCreate(1, 2, 3, 7)), vecCreate(4, 5, 6, 0)),
       Vector{-3, 6, -3, 0}, 0},
      {"solve at det 1e-6", matSolve(matScaling(0.01, 0.01, 0.01), vecCreate(1, 1, 1, 1)),
       Vector{99.99999999999999, 99.99999999999999, 99.99999999999999, 1}, 0},
      {"solve at det 1e-12 gives zero",
       matSolve(matCreate(0.001, 0, 0, 0, 0, 0.001, 0, 0, 0, 0, 0.001, 0, 0, 0, 0, 0.001), vecCreate(1, 1, 1, 1)),
       Vector{0, 0, 0, 0}, 0},
      {"solve at det exactly 1e-8", matSolve(matScaling(1e-8, 1, 1), vecCreate(1, 2, 3, 4)),
       Vector{1 / 1e-8, 2, 3, 4}, 1e-12},
      {"solve just below 1e-8", matSolve(matScaling(0.99e-8, 1, 1), vecCreate(1, 2, 3, 4)), Vector{0, 0, 0, 0}, 0},
      {"translation column", matGetTranslation(matCreate(1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 8, 9, 10, 11)),
       Vector{5, 6, 7, 11}, 0},
  };
  for (const VectorCase &c : cases) {
    SCOPED_TRACE(c.name);
    tests::expectVector(c.got, c.want, c.tol);
  }
}

struct MatrixCase {
  std::string name;
  Matrix4 got;
  Matrix4 want;
};

// The axis cases sit on both sides of the length test: 0.5e-9 falls back to the identity, 1e-9
// rotates. Scaling by 2, 4 and 8 has determinant 64 and first cofactor 32, so the quotient 0.5 is
// exact.
TEST(GeometryMatrix, BuilderWorkedValues) {
  const std::vector<MatrixCase> cases = {
      {"identity", matIdentity(), matCreate(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
      {"rotation about zero axis", matRotation(30, 0, 0, 0), matIdentity()},
      {"rotation about short axis", matRotation(30, 0, 0, 0.5e-9), matIdentity()},
      {"axis length exactly 1e-9 rotates", matRotation(30, 0, 0, 1e-9), matRotation(30, 0, 0, 1)},
      {"axis length ignored", matRotation(90, 0, 0, 5), matRotation(90, 0, 0, 1)},
      {"inverse of scaling", matInverse(matScaling(2, 4, 8)), matScaling(0.5, 0.25, 0.125)},
      {"rotation part",
       matRotationPart(matCreate(1, 2, 3, 5, 4, 5, 6, 6, 7, 8, 9, 7, 8, 9, 10, 11)),
       matCreate(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1)},
      {"cross matrix layout", matCrossMatrix(vecCreate(1, 2, 3, 9)),
       matCreate(0, -3, 2, 0, 3, 0, -1, 0, -2, 1, 0, 0, 0, 0, 0, 1)},
      {"add", matAdd(sequence(), matIdentity()), matCreate(1, 1, 2, 3, 4, 6, 6, 7, 8, 9, 11, 11, 12, 13, 14, 16)},
      {"scale", matScale(2, sequence()), matCreate(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30)},
      {"translation", matTranslation(1, 2, 3), matCreate(1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1)},
      {"scaling", matScaling(1, 2, 3), matCreate(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1)},
  };
  for (const MatrixCase &c : cases) {
    SCOPED_TRACE(c.name);
    tests::expectMatrix(c.got, c.want, 0);
  }
}

// Each element is its cofactor divided by the determinant; a reciprocal
// multiplied in would give 3.333333333333333 here instead.
TEST(GeometryMatrix, InverseDividesEachElement) {
  // For diag(0.3, 3, 7, 1) the first cofactor is 21 and the determinant 0.3 * 21, multiplied here
  // in the same order as in matDeterminant so that the rounding agrees.
  const double cof = 3.0 * 7.0, det = 0.3 * (3.0 * 7.0);
  EXPECT_TRUE(tests::closeTo(matGet(matInverse(matScaling(0.3, 3, 7)), 1, 1), cof / det, 0));
  EXPECT_TRUE(tests::closeTo(cof / det, 3.3333333333333335, 0));
}

TEST(GeometryMatrix, SingularInverseIsNotFinite) {
  // Small integers keep the arithmetic exact, so the equal rows give a determinant of exactly 0
  // and each inverse element is a division by zero: infinite, or not a number where the cofactor
  // is 0 too.
  const Matrix4 m = matCreate(1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 5, 2, 3, 0, 1, 7);  // rows 0 and 1 equal
  EXPECT_EQ(matDeterminant(m), 0.0);
  const Matrix4 inv = matInverse(m);
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::isfinite(inv.m[i])) << i;
  tests::expectVector(matSolve(m, vecCreate(1, 2, 3, 4)), Vector{0, 0, 0, 0}, 0);
}

// --- Agreement with Eigen on seeded random inputs ---

using Mat4 = Eigen::Matrix4d;

// Copies element by element through matGet, which counts from 1, so neither side's storage order
// matters.
Mat4 toEigen(const Matrix4 &m) {
  Mat4 e;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) e(r, k) = matGet(m, r + 1, k + 1);
  return e;
}

// The generator advances with each draw, so adding or reordering draws changes the inputs that
// follow. Index 5 * i is the diagonal, 4 * i + i; a boost of 3 puts it between 2 and 4.
Matrix4 randomMatrix(std::mt19937_64 &rng, double diagonalBoost) {
  std::uniform_real_distribution<double> u(-1, 1);
  Matrix4 m;
  for (double &v : m.m) v = u(rng);
  for (int i = 0; i < 4; ++i) m.m[5 * i] += diagonalBoost;
  return m;
}

Vector randomVector(std::mt19937_64 &rng) {
  std::uniform_real_distribution<double> u(-10, 10);
  return vecCreate(u(rng), u(rng), u(rng), u(rng));
}

// max |got - want| <= rel * max |want|
::testing::AssertionResult relClose(const Eigen::MatrixXd &got, const Eigen::MatrixXd &want, double rel) {
  // Vectors pass through as matrices of one column or row, and both sides need the same shape.
  // With rel 0, or a want of zeros, only an exact match passes.
  const double err = (got - want).cwiseAbs().maxCoeff();
  const double scale = want.cwiseAbs().maxCoeff();
  if (err <= rel * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error " << err << " relative to scale " << scale;
}

Eigen::Vector4d toEigen(Vector v) { return Eigen::Vector4d(v.x, v.y, v.z, v.w); }

constexpr int kRandomCases = 300;

TEST(GeometryMatrixEigen, ProductsDeterminantInverseSolve) {
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < kRandomCases; ++i) {
    SCOPED_TRACE(i);
    const Matrix4 a = randomMatrix(rng, 0);
    const Matrix4 b = randomMatrix(rng, 0);
    const Matrix4 w = randomMatrix(rng, 3);  // well conditioned
    const Vector v = randomVector(rng);
    EXPECT_TRUE(relClose(toEigen(matMul(a, b)), toEigen(a) * toEigen(b), 1e-12));
    EXPECT_TRUE(relClose(toEigen(matTransformVector(a, v)), toEigen(a) * toEigen(v), 1e-12));
    EXPECT_TRUE(relClose(toEigen(matTranspose(a)), toEigen(a).transpose(), 0));
    const double det = toEigen(w).determinant();
    EXPECT_NEAR(matDeterminant(w), det, 1e-12 * std::fabs(det));
    const double detA = toEigen(a).determinant();
    // Without the diagonal boost a may be close to singular, where a bound relative to its
    // determinant would be too strict; its largest element sets the scale instead.
    EXPECT_NEAR(matDeterminant(a), detA, 1e-12 * toEigen(a).cwiseAbs().maxCoeff());
    EXPECT_TRUE(relClose(toEigen(matInverse(w)), toEigen(w).inverse(), 1e-12));
    EXPECT_TRUE(relClose(toEigen(matSolve(w, v)), toEigen(w).partialPivLu().solve(toEigen(v)), 1e-12));
  }
}

TEST(GeometryMatrixEigen, RotationMatchesAngleAxis) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> angle(-360, 360), axis(-5, 5);
  for (int i = 0; i < kRandomCases; ++i) {
    SCOPED_TRACE(i);
    const double deg = angle(rng), ax = axis(rng), ay = axis(rng), az = axis(rng);
    // Eigen expects radians and a unit axis, while matRotation takes degrees and normalises the
    // axis itself.
    const Eigen::Matrix3d want =
        Eigen::AngleAxisd(deg * M_PI / 180, Eigen::Vector3d(ax, ay, az).normalized()).toRotationMatrix();
    const Mat4 got = toEigen(matRotation(deg, ax, ay, az));
    EXPECT_TRUE(relClose(got.topLeftCorner<3, 3>(), want, 1e-12));
    // matRotation fills row 3 and column 3 with literal constants, so no rounding is allowed for.
    EXPECT_TRUE(relClose(got.row(3), Eigen::RowVector4d(0, 0, 0, 1), 0));
    EXPECT_TRUE(relClose(got.col(3).head<3>(), Eigen::Vector3d::Zero(), 0));
  }
}

}  // namespace

}  // namespace geometry
