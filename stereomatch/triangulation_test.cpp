#include "stereomatch/triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace stereomatch {

using geometry::matCreate;
using geometry::matIdentity;
using geometry::Matrix4;
using geometry::matRotation;
using geometry::matTransformVector;
using geometry::vecCreate;
using geometry::vecSub;
using geometry::Vector;

namespace {

Camera cameraAt(double x, int width, int height) {
  Camera c;
  std::memset(&c, 0, sizeof c);
  c.focal = 1000;
  c.eye = {static_cast<float>(x), 0, 0};
  c.rotation = matIdentity();
  c.width = width;
  c.height = height;
  return c;
}

const char *kMessage = "ERRO:  RAIOS MUITO SEPARADOS\n";

TEST(StereoTriangulation, WorkedPairs) {
  struct Case {
    const char *name;
    double xa, ya, xb, yb;
    int erro;
    RayFailure failure;
    bool message;
    bool checkPoint;
    double x, y, z;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"rays meet", 562, 384, 462, 384, 0, RayFailure::None, false, true, 0, 0, -2000},
      {"ten rows apart: still passes", 562, 384, 462, 394, 0, RayFailure::None, false, false, 0, 0, 0},
      {"a hundred rows apart", 562, 384, 462, 484, 1, RayFailure::TooFarApart, true, false, 0, 0, 0},
      {"parallel rays", 562, 384, 562, 384, 1, RayFailure::Degenerate, false, false, 0, 0, 0},
      {"not a number", nan, 384, 462, 384, 1, RayFailure::Degenerate, false, false, 0, 0, 0},
      // The rays cross at (0, 0, +2000), behind both cameras (they look along -z).
      {"behind both cameras", 462, 384, 562, 384, 1, RayFailure::Behind, false, true, 0, 0, 2000},
  };
  Matrix4 I = matIdentity();
  Vector eA = vecCreate(-100, 0, 0, 1), eB = vecCreate(100, 0, 0, 1);
  for (const Case &k : cases) {
    int erro = -7;
    testing::internal::CaptureStdout();
    Vector p = triangulateRays(k.xa, k.ya, 1000, I, eA, 512, 384, k.xb, k.yb, 1000, I, eB, 512,
                               384, &erro);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message ? kMessage : "") << k.name;
    EXPECT_EQ(erro, k.erro) << k.name;
    if (k.checkPoint) {
      EXPECT_NEAR(p.x, k.x, 1e-9) << k.name;
      EXPECT_NEAR(p.y, k.y, 1e-9) << k.name;
      EXPECT_NEAR(p.z, k.z, 1e-9) << k.name;
      EXPECT_EQ(p.w, 1.0) << k.name;
    }

    // The typed function: the same point to the bit, the failure named, and
    // nothing printed.
    geometry::Pinhole kp;
    kp.focalPx = 1000;
    kp.cx = 512;
    kp.cy = 384;
    testing::internal::CaptureStdout();
    const RayIntersection r = intersectRays(kp, geometry::Pose{I, eA}, geometry::BufferPixel{k.xa, k.ya}, kp,
                                            geometry::Pose{I, eB}, geometry::BufferPixel{k.xb, k.yb});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << k.name;
    EXPECT_EQ(r.failure, k.failure) << k.name;
    EXPECT_EQ(std::memcmp(&r.pointWorld, &p, sizeof p), 0) << k.name;

    // Through the camera records (A = camera 1 at -100, B = camera 2 at +100):
    // a failure is z = -1.0, a success the same point.
    testing::internal::CaptureStdout();
    Vector q = reconstructPixelPair(k.xb, k.yb, k.xa, k.ya, cameraAt(100, 1024, 768),
                                    cameraAt(-100, 1024, 768));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message ? kMessage : "") << k.name;
    if (k.erro)
      EXPECT_EQ(q.z, -1.0) << k.name;
    else
      EXPECT_NEAR(q.z, p.z, 1e-9) << k.name;
  }
}

TEST(StereoTriangulation, CentresBeyondDoubleRangeGiveNoPoint) {
  geometry::Pinhole k;
  k.focalPx = 1000;
  k.cx = 512;
  k.cy = 384;
  const RayIntersection r =
      intersectRays(k, geometry::Pose{matIdentity(), vecCreate(-1e308, 0, 0, 1)}, geometry::BufferPixel{562, 384}, k,
                    geometry::Pose{matIdentity(), vecCreate(1e308, 0, 0, 1)}, geometry::BufferPixel{462, 384});
  EXPECT_EQ(r.failure, RayFailure::NotFinite);
}

TEST(StereoTriangulation, APointBehindOneCameraIsRefused) {
  // Camera B turned half round about y looks along world +z: the point
  // (0, 0, -2000) that camera A sees at (562, 384) lies behind it, on the
  // backward extension of its pixel (462, 384).
  const Matrix4 I = matIdentity();
  const Matrix4 turned = matCreate(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
  const Vector eA = vecCreate(-100, 0, 0, 1), eB = vecCreate(100, 0, 0, 1);
  for (bool swap : {false, true}) {
    int erro = -7;
    testing::internal::CaptureStdout();
    Vector p = swap ? triangulateRays(462, 384, 1000, turned, eB, 512, 384, 562, 384, 1000, I, eA, 512, 384, &erro)
                    : triangulateRays(562, 384, 1000, I, eA, 512, 384, 462, 384, 1000, turned, eB, 512, 384, &erro);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << swap;
    EXPECT_EQ(erro, 1) << swap;
    EXPECT_NEAR(p.z, -2000, 1e-6) << swap;  // where the lines meet, but no point
  }
}

TEST(StereoTriangulation, PrincipalPointIsTheIntegerHalfOfTheSize) {
  // Width 1023 and height 769 give (511, 384): pixel (561, 384) is then the
  // ray of (562, 384) in a 1024 x 768 image.
  Vector p = reconstructPixelPair(461, 384, 561, 384, cameraAt(100, 1023, 769),
                                  cameraAt(-100, 1023, 769));
  EXPECT_NEAR(p.x, 0, 1e-9);
  EXPECT_NEAR(p.y, 0, 1e-9);
  EXPECT_NEAR(p.z, -2000, 1e-9);
}

TEST(StereoTriangulation, RoleSwapGivesTheSameMidpoint) {
  Matrix4 I = matIdentity();
  Matrix4 R = matRotation(10, 0, 1, 0);
  Vector eA = vecCreate(-100, 5, 0, 1), eB = vecCreate(100, -5, 20, 1);
  // Pixels of the world point X in both cameras.
  Vector X = vecCreate(10, 20, -1500, 1);
  Vector a = matTransformVector(I, vecSub(X, eA)), b = matTransformVector(R, vecSub(X, eB));
  double xa = 512 + 1000 * a.x / -a.z, ya = 384 + 1000 * a.y / -a.z;
  double xb = 512 + 900 * b.x / -b.z, yb = 384 + 900 * b.y / -b.z;
  int e1 = 0, e2 = 0;
  Vector p = triangulateRays(xa, ya, 1000, I, eA, 512, 384, xb, yb, 900, R, eB, 512, 384, &e1);
  Vector q = triangulateRays(xb, yb, 900, R, eB, 512, 384, xa, ya, 1000, I, eA, 512, 384, &e2);
  EXPECT_NEAR(p.x, X.x, 1e-6);
  EXPECT_NEAR(p.y, X.y, 1e-6);
  EXPECT_NEAR(p.z, X.z, 1e-6);
  EXPECT_EQ(e1, 0);
  EXPECT_EQ(e2, 0);
  EXPECT_NEAR(p.x, q.x, 1e-6);
  EXPECT_NEAR(p.y, q.y, 1e-6);
  EXPECT_NEAR(p.z, q.z, 1e-6);
}

}  // namespace

}  // namespace stereomatch
