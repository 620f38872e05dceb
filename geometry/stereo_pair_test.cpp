/*
 * Checks the float matrix helpers and the fundamental matrix built from them. Tables of worked
 * values cover the helpers and the inverse, mostly by exact comparison, and a side-by-side camera
 * pair has a result that can be followed by hand. Random pairs are then compared with a
 * double-precision matrix computed through Eigen by a different formula, and projected world
 * points must satisfy the epipolar equation. Each random camera holds its pose in float and in
 * double, so both computations start from the same numbers.
 */
#include "geometry/stereo_pair.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace geometry {

namespace {

struct FloatsCase {
  std::string name;
  std::vector<float> got;
  std::vector<float> want;
};

// Lets a helper that fills an output array be used as an expression in a case table. N is given by
// the caller and F is deduced; f has to write all N elements, since out starts uninitialised.
template <int N, typename F>
std::vector<float> run(F f) {
  float out[N];
  f(out);
  return std::vector<float>(out, out + N);
}

TEST(GeometryStereoPair, HelperWorkedValues) {
  const float a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const float b[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  const float v[3] = {1, -2, 3};
  const float u[3] = {4, 5, 6};
  const std::vector<FloatsCase> cases = {
      {"vecToFloat4 sets w to 1", run<4>([](float *o) { vecToFloat4(vecCreate(1, 2, 3, 0), o); }), {1, 2, 3, 1}},
      {"mat3MulVec3", run<3>([&](float *o) { mat3MulVec3(a, v, o); }), {6, 12, 18}},
      {"mat3Mul", run<9>([&](float *o) { mat3Mul(a, b, o); }), {30, 24, 18, 84, 69, 54, 138, 114, 90}},
      {"mat3Transpose", run<9>([&](float *o) { mat3Transpose(a, o); }), {1, 4, 7, 2, 5, 8, 3, 6, 9}},
      {"mat3CrossMatrix", run<9>([&](float *o) { mat3CrossMatrix(v, o); }), {0, -3, -2, 3, 0, -1, 2, 1, 0}},
      {"cross matrix times u is v x u", run<3>([&](float *o) {
         // Ties the sign convention of the matrix to the cross product itself: (1, -2, 3) x (4, 5,
         // 6) = (-12 - 15, 12 - 6, 5 + 8) = (-27, 6, 13).
         float c[9];
         mat3CrossMatrix(v, c);
         mat3MulVec3(c, u, o);
       }),
       {-27, 6, 13}},
      {"vec3Add", run<3>([&](float *o) { vec3Add(v, u, o); }), {5, 3, 9}},
      {"vec3Scale", run<3>([&](float *o) { vec3Scale(-2, v, o); }), {-2, 4, -6}},
  };
  for (const FloatsCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Exact equality is fine here because the inputs, partial sums and results are small integers,
    // which float represents exactly.
    EXPECT_EQ(c.got, c.want);
  }
}

// One call of mat3Inverse; want is the inverse when wantResult is 1 and the undivided adjugate
// when it is 0.
struct InverseCase {
  std::string name;
  std::vector<float> m;
  float eps;
  int wantResult;
  std::vector<float> want;  // exact floats
};

TEST(GeometryStereoPair, Mat3InverseWorkedValues) {
  // The division is one reciprocal of the determinant multiplied into the
  // adjugate: 3 * (1/15) is 0.200000018 where 3/15 would give 0.2.
  const float inv18 = 1.0f / 18.0f, inv15 = 1.0f / 15.0f;
  // The determinants decide the branch: 18 and 15 are divided out, about 0.01 is below eps 0.1,
  // and 0.5 * 2 = 1 against eps 1 pins the strict comparison. In the singular case the second row
  // is twice the first, giving -2 - 4 + 6 = 0.
  const std::vector<InverseCase> cases = {
      {"regular", {2, 1, 0, 1, 3, 1, 0, 1, 4}, 0.1f, 1,
       {11 * inv18, -4 * inv18, 1 * inv18, -4 * inv18, 8 * inv18, -2 * inv18, 1 * inv18, -2 * inv18, 5 * inv18}},
      {"reciprocal formed once", {5, 0, 0, 0, 3, 0, 0, 0, 1}, 0.1f, 1, {3 * inv15, 0, 0, 0, 5 * inv15, 0, 0, 0, 15 * inv15}},
      {"det below eps keeps adjugate", {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 1}, 0.1f, 0,
       {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f * 0.1f}},
      {"det equal to eps keeps adjugate", {0.5f, 0, 0, 0, 2, 0, 0, 0, 1}, 1.0f, 0, {2, 0, 0, 0, 0.5f, 0, 0, 0, 1}},
      {"singular", {1, 2, 3, 2, 4, 6, 0, 1, 1}, 0.1f, 0, {-2, 1, 0, -2, 1, 0, 2, -1, 0}},
  };
  for (const InverseCase &c : cases) {
    SCOPED_TRACE(c.name);
    float out[9];
    EXPECT_EQ(mat3Inverse(c.m.data(), out, c.eps), c.wantResult);
    // Compared for both return values, since the adjugate left behind on 0 is part of the
    // contract.
    EXPECT_EQ(std::vector<float>(out, out + 9), c.want);
  }
  // The same regular matrix against plain decimals, such as 11 / 18 = 0.61111, so that this check
  // does not share the reciprocal used in the table. The tolerance matches the five decimals.
  const float expected[9] = {0.61111f, -0.22222f, 0.05556f, -0.22222f, 0.44444f, -0.11111f, 0.05556f, -0.11111f, 0.27778f};
  const float m[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
  float out[9];
  mat3Inverse(m, out, 0.1f);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], expected[i], 1e-5) << i;
}

// With identity rotations the baseline is (-100, 0, 0), so E holds only 100 at index 5 and -100 at
// index 7. One focal division each gives 100 / 800 = 0.125 and -0.125. The zero checks also accept
// negative zero, which compares equal.
TEST(GeometryStereoPair, FundamentalOfSideBySidePair) {
  const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float Tl[3] = {0, 0, 0};
  const float Tr[3] = {-100, 0, 0};
  float F[9];
  stereoFundamental(I, Tl, 800, I, Tr, 800, F);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    if (i == 5)
      EXPECT_FLOAT_EQ(F[i], 0.125f);
    else if (i == 7)
      EXPECT_FLOAT_EQ(F[i], -0.125f);
    else
      EXPECT_EQ(F[i], 0.0f);
  }
}

// --- Epipolar constraint on random camera pairs, against Eigen ---

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;

// A camera pose in two precisions: R, T and f go to the code under test, Rd and Td to the
// reference computation and the projection.
struct Cam {
  float R[9];
  float T[3];
  float f;
  Mat3 Rd;
  Vec3 Td;
};

Cam randomCamera(std::mt19937_64 &rng) {
  std::uniform_real_distribution<double> angle(-M_PI, M_PI), axis(-1, 1), shift(-200, 200), depth(800, 1500),
      focal(400, 1600);
  Cam c;
  // The evaluation order of function arguments is unspecified, so one seed may give different
  // cameras with another compiler; the checks must hold for whatever pose comes out.
  const Mat3 R = Eigen::AngleAxisd(angle(rng), Vec3(axis(rng), axis(rng), axis(rng)).normalized()).toRotationMatrix();
  c.f = static_cast<float>(focal(rng));
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) c.R[3 * r + k] = static_cast<float>(R(r, k));
  // The world origin lies at depth 800..1500 in front of the camera.
  c.T[0] = static_cast<float>(shift(rng));
  c.T[1] = static_cast<float>(shift(rng));
  c.T[2] = static_cast<float>(depth(rng));
  // Widened from the rounded floats, not taken from the double originals; otherwise the rounding
  // of the pose would show up as an error of the function under test.
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) c.Rd(r, k) = c.R[3 * r + k];
    c.Td(r) = c.T[r];
  }
  return c;
}

// Pixel (u, v, 1) of world point X, relative to the principal point.
Vec3 pixel(const Cam &c, const Vec3 &X) {
  // The division needs a depth away from zero. World points here lie within 100 * sqrt(3), about
  // 173, of the origin, so the depth stays above roughly 626.
  const Vec3 Xc = c.Rd * X + c.Td;
  return Vec3(c.f * Xc.x() / Xc.z(), c.f * Xc.y() / Xc.z(), 1);
}

TEST(GeometryStereoPairEigen, EpipolarConstraintOnRandomPairs) {
  std::mt19937_64 rng(1357);
  std::uniform_real_distribution<double> world(-100, 100);
  for (int pair = 0; pair < 300; ++pair) {
    SCOPED_TRACE(pair);
    const Cam l = randomCamera(rng), r = randomCamera(rng);
    float F[9];
    stereoFundamental(l.R, l.T, l.f, r.R, r.T, r.f, F);
    Mat3 Fd;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) Fd(i, k) = F[3 * i + k];

    // Independent double-precision fundamental matrix of the same pair.
    const Mat3 R = r.Rd * l.Rd.transpose();
    // The translation in right camera axes, used as tx * R where stereoFundamental forms R times
    // the cross matrix of a left-axis baseline. Both are the same matrix for a rotation R, but
    // they are reached by different steps.
    const Vec3 t = r.Td - R * l.Td;
    Mat3 tx;
    tx << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
    const Mat3 Ml = Vec3(l.f, l.f, 1).asDiagonal(), Mr = Vec3(r.f, r.f, 1).asDiagonal();
    const Mat3 want = Mr.inverse().transpose() * tx * R * Ml.inverse();
    // Compared as essential matrices (Mr^T F Ml), whose elements share one
    // scale, to single precision after the cancellation in the baseline.
    const Mat3 E = Mr.transpose() * Fd * Ml, wantE = Mr.transpose() * want * Ml;
    // Relative to the largest element, because the size of E follows the length of the baseline,
    // which varies from pair to pair.
    EXPECT_LE((E - wantE).cwiseAbs().maxCoeff(), 1e-5 * wantE.cwiseAbs().maxCoeff());

    for (int p = 0; p < 5; ++p) {
      const Vec3 X(world(rng), world(rng), world(rng));
      const Vec3 pl = pixel(l, X), pr = pixel(r, X);
      const double residual = pr.dot(Fd * pl);
      // The product of the three norms is the largest value the residual could reach, so the bound
      // does not depend on the scale of F or on how far the pixels lie from the principal point.
      EXPECT_LE(std::fabs(residual), 1e-5 * pr.norm() * Fd.norm() * pl.norm());
    }
  }
}

}  // namespace

}  // namespace geometry
