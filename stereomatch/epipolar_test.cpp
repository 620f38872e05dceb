#include "stereomatch/epipolar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tests/test_scene.h"

namespace stereomatch {

using geometry::matCreate;
using geometry::Matrix4;
using geometry::matRotation;
using geometry::matTransformVector;
using geometry::vecCreate;
using geometry::vecSub;
using geometry::Vector;

namespace {

Matrix4 diag(double a, double b, double c) {
  return matCreate(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, 1);
}

Matrix4 block(const double r[9]) {
  return matCreate(r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, 0, 0, 0, 1);
}

// Element (row, col) of the column-major storage.
double at(const Matrix4 &m, int row, int col) { return m.m[4 * col + row]; }

void expectBlock(const Matrix4 &m, const double rows[9], double tol, const char *what) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(m, r, c), rows[3 * r + c], tol) << what << r << c;
  EXPECT_EQ(at(m, 3, 3), 1.0) << what;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(at(m, 3, i), 0.0) << what;
    EXPECT_EQ(at(m, i, 3), 0.0) << what;
  }
}

TEST(StereoEpipolar, EssentialAndFundamentalOfWorkedPairs) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Vector eA = vecCreate(-100, 0, 0, 1), eB = vecCreate(100, 0, 0, 1);
  const double E1[9] = {0, 0, 0, 0, 0, -200, 0, 200, 0};
  const double F1[9] = {0, 0, 0, 0, 0, -0.2, 0, 0.2, 0};
  expectBlock(computeEssential(block(I), eA, block(I), eB), E1, 1e-12, "E1");
  expectBlock(computeFundamental(diag(1000, 1000, 1), block(I), eA, diag(1000, 1000, 1), block(I), eB),
              F1, 1e-12, "F1");

  const double Ra[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}, Rb[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
  Vector o = vecCreate(0, 0, 0, 1), p = vecCreate(1, 2, 3, 1);
  const double E2[9] = {3, 0, 2, 1, 2, 0, 0, 3, -1};
  const double F2[9] = {0.375, 0, 0.5, 0.125, 0.25, 0, 0, 1.5, -1};
  expectBlock(computeEssential(block(Ra), o, block(Rb), p), E2, 1e-12, "E2");
  Matrix4 F = computeFundamental(diag(2, 2, 1), block(Ra), o, diag(4, 4, 1), block(Rb), p);
  expectBlock(F, F2, 1e-12, "F2");
  // Exchanging the intrinsic matrices gives another matrix.
  Matrix4 G = computeFundamental(diag(4, 4, 1), block(Ra), o, diag(2, 2, 1), block(Rb), p);
  EXPECT_EQ(at(G, 0, 2), 1.0);  // 0.5 with the right order

  const double Z[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  expectBlock(computeFundamental(diag(2, 2, 1), block(Ra), p, diag(4, 4, 1), block(Rb), p), Z, 0,
              "equal centres");
}

TEST(StereoEpipolar, LineIsTheProductWithTheThreeByThreeBlock) {
  double a, b, c;
  epipolarLine(3.5, -2, matCreate(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), a, b, c);
  EXPECT_EQ(a, 3.5);
  EXPECT_EQ(b, -2);
  EXPECT_EQ(c, 1);

  // Every element of the block counts; the fourth row and column do not.
  Matrix4 F = matCreate(1, 2, 3, 50, 4, 5, 6, 60, 7, 8, 9, 70, 80, 90, 100, 110);
  epipolarLine(10, 100, F, a, b, c);
  EXPECT_EQ(a, 1 * 10 + 2 * 100 + 3);
  EXPECT_EQ(b, 4 * 10 + 5 * 100 + 6);
  EXPECT_EQ(c, 7 * 10 + 8 * 100 + 9);

  // a = 1, b = 2, c = 1 for every pixel: ends at (0, -0.5) and (10, -5.5).
  Matrix4 L = matCreate(0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  double x0, y0, x1, y1;
  epipolarLineEnds(123, 45, L, 10, x0, y0, x1, y1);
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(y0, -0.5);
  EXPECT_EQ(x1, 10);
  EXPECT_EQ(y1, -5.5);
  epipolarLineEnds(123, 45, L, 0, x0, y0, x1, y1);
  EXPECT_EQ(x1, x0);
  EXPECT_EQ(y1, y0);
}

// Pixel (column, buffer row) of world point X in a scene camera.
void projectTo(const geometry::Camera &c, const double X[3], double &u, double &v) {
  const geometry::Vector &e = c.pose.centreWorld;
  double d[3] = {X[0] - e.x, X[1] - e.y, X[2] - e.z};
  double p[3];
  for (int i = 0; i < 3; ++i) p[i] = at(c.pose.camFromWorld, i, 0) * d[0] + at(c.pose.camFromWorld, i, 1) * d[1] +
                                     at(c.pose.camFromWorld, i, 2) * d[2];
  u = c.pinhole.width / 2 + c.pinhole.focalPx * p[0] / -p[2];
  v = c.pinhole.height / 2 + c.pinhole.focalPx * p[1] / -p[2];
}

TEST(StereoEpipolar, ProjectedWorldPointsLieOnTheirLines) {
  tests::TestScene s = tests::makeTestScene(320, 240);
  // Different sizes (odd width included) exercise the principal points and
  // camera 2's height as the row origin of both cameras.
  s.cam1.pinhole = geometry::centredPinhole(s.cam1.pinhole.focalPx, 401, 300);
  const geometry::Pinhole &k1 = s.cam1.pinhole, &k2 = s.cam2.pinhole;
  const int Hw = k2.height;
  Matrix4 K1 = intrinsicMatrix(k1.focalPx, k1.width, k1.height, Hw);
  Matrix4 K2 = intrinsicMatrix(k2.focalPx, k2.width, k2.height, Hw);
  Matrix4 F = computeFundamental(K1, s.cam1.pose.camFromWorld, s.cam1.pose.centreWorld, K2, s.cam2.pose.camFromWorld,
                                 s.cam2.pose.centreWorld);
  Matrix4 Fs = F;
  for (double &v : Fs.m) v = static_cast<float>(v);

  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-80, 80);
  double worstDouble = 0, worstSingle = 0;
  for (int n = 0; n < 500; ++n) {
    double X[3] = {coord(rng), coord(rng), coord(rng)};
    double u1, v1, u2, v2;
    projectTo(s.cam1, X, u1, v1);
    projectTo(s.cam2, X, u2, v2);
    double a, b, c;
    epipolarLine(u1, Hw - v1, F, a, b, c);
    worstDouble = std::max(worstDouble, std::fabs(a * u2 + b * (Hw - v2) + c) / std::hypot(a, b));
    epipolarLine(u1, Hw - v1, Fs, a, b, c);
    worstSingle = std::max(worstSingle, std::fabs(a * u2 + b * (Hw - v2) + c) / std::hypot(a, b));
  }
  EXPECT_LT(worstDouble, 1e-6);
  EXPECT_LT(worstSingle, 0.01);
  EXPECT_GT(worstSingle, 0.0);  // the narrowing is really applied
}

}  // namespace

namespace {

// The typed pair: a world point's buffer pixel in camera a, taken to search
// coordinates, has an epipolar line through the point's search pixel in
// camera b; the matrix is the one of the numeric entry points, bit for bit.
TEST(StereoEpipolar, TypedPairLinesPassThroughTheOtherCamerasPixel) {
  const int H = 600;  // camera b's height, the search height of both
  const geometry::Pinhole ka = geometry::centredPinhole(950, 800, 500), kb = geometry::centredPinhole(900, 700, H);
  const geometry::Pose a{matRotation(12, 0, 1, 0), vecCreate(-150, 10, 1800, 1)};
  const geometry::Pose b{matRotation(-15, 0.1, 1, 0), vecCreate(160, -5, 1750, 1)};
  const Matrix4 F = fundamentalInSearch(ka, a, kb, b, H);
  const Matrix4 G = computeFundamental(intrinsicMatrix(950, 800, 500, H), a.camFromWorld, a.centreWorld,
                                       intrinsicMatrix(900, 700, H, H), b.camFromWorld, b.centreWorld);
  EXPECT_EQ(std::memcmp(F.m, G.m, sizeof F.m), 0);

  // Buffer pixel of world point X: (cx + f x / -z, cy + f y / -z) in the camera frame.
  auto pixelOf = [](const geometry::Pinhole &k, const geometry::Pose &pose, Vector X) {
    const Vector c = matTransformVector(pose.camFromWorld, vecSub(X, pose.centreWorld));
    return geometry::BufferPixel{k.cx + k.focalPx * c.x / -c.z, k.cy + k.focalPx * c.y / -c.z};
  };
  for (Vector X : {vecCreate(0, 0, 0, 1), vecCreate(40, -70, 120, 1), vecCreate(-90, 55, -30, 1)}) {
    const geometry::SearchPixel sa = geometry::toSearch(pixelOf(ka, a, X), H);
    const geometry::SearchPixel sb = geometry::toSearch(pixelOf(kb, b, X), H);
    const EpipolarLine l = epipolarLineOf(F, sa);
    const double scale = std::hypot(l.a, l.b);
    EXPECT_NEAR((l.a * sb.x + l.b * sb.y + l.c) / scale, 0, 1e-6);
    // The numeric entry point gives the same coefficients.
    double a2, b2, c2;
    epipolarLine(sa.x, sa.y, F, a2, b2, c2);
    EXPECT_EQ(a2, l.a);
    EXPECT_EQ(b2, l.b);
    EXPECT_EQ(c2, l.c);
  }
}

}  // namespace

}  // namespace stereomatch
