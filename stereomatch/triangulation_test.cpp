/*
 * Checks ray triangulation first on cases whose answer can be worked by hand, then on random ones
 * against a slower reference. The hand cases mostly place two cameras at x = -100 and x = +100
 * looking along -z, and send pixel pairs through triangulateRays, intersectRays and
 * reconstructPixelPair, which must agree on point, failure and printed text. The random test
 * builds one RayPair per camera pair and feeds it both to intersectRays and to
 * generalIntersection, a plain 4x4 solve written here, so a difference can only come from the
 * solve itself.
 */
#include "stereomatch/triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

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

// An unrotated camera on the x axis with focal length 1000. The record is zeroed first, so every
// field not set here has a known value.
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

// Spelled out instead of taken from kRaysTooFarApartMessage, so a change to the printed text fails
// the test.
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
  // With a baseline of 200 and focal length 1000, columns 562 and 462 lie 50 right and left of
  // centre 512, so the rays meet at depth 1000 * 200 / 100 = 2000. Ten rows apart gives |c.z| of
  // about 198 against a limit near 280, which passes; a hundred rows gives about 1006 against 142,
  // which does not.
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
    // A value the function never returns, so the check also proves that success writes 0.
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
    // The byte comparison covers w too, and holds for failures as well: both functions must return
    // the same point even when it is refused.
    EXPECT_EQ(std::memcmp(&r.pointWorld, &p, sizeof p), 0) << k.name;

    // Through the camera records (A = camera 1 at -100, B = camera 2 at +100):
    // a failure is z = -1.0, a success the same point.
    testing::internal::CaptureStdout();
    // Camera B and its pixel come first in this call, the reverse of triangulateRays; swapping
    // them would put the crossing behind both cameras.
    Vector q = reconstructPixelPair(k.xb, k.yb, k.xa, k.ya, cameraAt(100, 1024, 768),
                                    cameraAt(-100, 1024, 768));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message ? kMessage : "") << k.name;
    // The point behind both cameras shows the difference between the interfaces: triangulateRays
    // still hands back z = 2000, while this one replaces it with -1.0.
    if (k.erro)
      EXPECT_EQ(q.z, -1.0) << k.name;
    else
      EXPECT_NEAR(q.z, p.z, 1e-9) << k.name;
  }
}

// Each centre is finite, but they lie 2e308 apart, above the largest double of about 1.8e308.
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
  // Half a turn about y negates x and z. From B the point is (-100, 0, -2000) in world axes, so
  // (100, 0, 2000) in the camera frame, which is -2 times the direction (-50, 0, -1000) of pixel
  // 462.
  const Matrix4 turned = matCreate(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
  const Vector eA = vecCreate(-100, 0, 0, 1), eB = vecCreate(100, 0, 0, 1);
  // Unswapped, the turned camera is the second ray and c.y > 0 must catch it; swapped, it is the
  // first and c.x < 0 must.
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
  // Depth depends only on the column difference and would be -2000 for a centre of (511.5, 384.5)
  // too. It is x and y that tell: that centre would move both to -1.
  EXPECT_NEAR(p.x, 0, 1e-9);
  EXPECT_NEAR(p.y, 0, 1e-9);
  EXPECT_NEAR(p.z, -2000, 1e-9);
}

// The cameras differ in rotation, focal length and height, so a parameter taken from the wrong
// camera shows up in one of the two orders.
TEST(StereoTriangulation, RoleSwapGivesTheSameMidpoint) {
  Matrix4 I = matIdentity();
  Matrix4 R = matRotation(10, 0, 1, 0);
  Vector eA = vecCreate(-100, 5, 0, 1), eB = vecCreate(100, -5, 20, 1);
  // Pixels of the world point X in both cameras.
  Vector X = vecCreate(10, 20, -1500, 1);
  Vector a = matTransformVector(I, vecSub(X, eA)), b = matTransformVector(R, vecSub(X, eB));
  // The inverse of the viewing direction (x - cx, y - cy, -f): dividing by -a.z is needed because
  // points in front have negative z.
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

// The intersection as the general 4x4 solver gives it: the matrix [pa pb_a
// n 0; 0 0 0 1] built whole, matDeterminant and matSolve.
RayIntersection generalIntersection(const RayPair &pair, geometry::BufferPixel pixelA, geometry::BufferPixel pixelB) {
  using namespace geometry;
  const Vector pa = vecNormalize(viewingDirection(pair.ka, pixelA));
  const Vector pb = vecNormalize(viewingDirection(pair.kb, pixelB));
  const Vector pb_a = matTransformVector(pair.Rab, pb);
  const Vector n = vecCross(pa, pb_a);
  // The columns are pa, pb_a and their cross product, so the determinant equals |n|^2 and both
  // tests below measure the same near-parallelism.
  const Matrix4 A = matCreate(pa.x, pb_a.x, n.x, 0, pa.y, pb_a.y, n.y, 0, pa.z, pb_a.z, n.z, 0, 0, 0, 0, 1);
  // The comparisons are negated so that a NaN, which fails every comparison, counts as degenerate.
  if (!(vecDot(n, n) >= 1e-8) || !(std::fabs(matDeterminant(A)) >= 1e-8)) return {pair.eyeA, RayFailure::Degenerate};
  const Vector c = matSolve(A, pair.eye);
  // c.x pa is the closest point on ray A and c.z n leads from it to the closest point on ray B;
  // half of that is the midpoint.
  const Vector Pa = vecAdd(vecScale(c.x, pa), vecScale(c.z / 2, n));
  RayIntersection r{vecAdd(pair.eyeA, matTransformVector(pair.worldFromA, Pa)), RayFailure::None};
  const auto finite = [](Vector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  // The order decides which failure is named when several apply. A NaN makes this comparison false
  // and so falls through to NotFinite.
  if ((c.x * c.x + c.y * c.y) * 0.01 < c.z * c.z)
    r.failure = RayFailure::TooFarApart;
  else if (!finite(c) || !finite(r.pointWorld))
    r.failure = RayFailure::NotFinite;
  else if (c.x < 0 || c.y > 0)
    r.failure = RayFailure::Behind;
  return r;
}

// Equal bit for bit, or both zeros, or both NaN.
bool sameValue(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y || (a == 0 && b == 0) || (std::isnan(a) && std::isnan(b));
}

// The ray pair's own solve gives the general solver's points and failures:
// random camera pairs (turned about random axes, centres from near to beyond
// double range) with the pixels of random points, pixels anywhere, and
// parallel and identical rays.
TEST(StereoTriangulation, TheRaySolveGivesTheGeneralSolversPoints) {
  // The seed is fixed, but the order in which function arguments draw numbers is left to the
  // compiler, so the checks rest on agreement and broad counts, not on particular values.
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> unit(-1, 1), angle(-40, 40), pixel(-3000, 5000), focal(300, 4000);
  const double big = std::numeric_limits<double>::max();
  int compared = 0, differ = 0, found = 0;
  int failures[5] = {};
  for (int pairs = 0; pairs < 400; ++pairs) {
    // The largest scale is tested first, so pair 280, a multiple of both 40 and 7, gets it.
    // Centres stay finite there, but their differences can overflow.
    const double scale = pairs % 40 == 0 ? big : pairs % 7 == 0 ? 1e-3 : 500;
    geometry::Pinhole ka, kb;
    ka.focalPx = focal(random);
    kb.focalPx = focal(random);
    ka.cx = 512 + 100 * unit(random);
    ka.cy = 384 + 100 * unit(random);
    kb.cx = 1024 + 200 * unit(random);
    kb.cy = 768 + 200 * unit(random);
    // Adding 2 keeps one axis component between 1 and 3, so the rotation axis is never near zero.
    const Matrix4 Ra = matRotation(angle(random), unit(random), unit(random), unit(random) + 2);
    const Matrix4 Rb = matRotation(angle(random), unit(random) + 2, unit(random), unit(random));
    const geometry::Pose a{Ra, vecCreate(scale * unit(random), scale * unit(random), scale * unit(random), 1)};
    // Pairs 1, 51, 101 and so on share rotation and centre, leaving no baseline; only their
    // pinholes differ.
    const geometry::Pose b{pairs % 50 == 1 ? Ra : Rb,
                           pairs % 50 == 1 ? a.centreWorld
                                           : vecCreate(scale * unit(random), scale * unit(random), scale * unit(random), 1)};
    const RayPair pair = makeRayPair(ka, a, kb, b);
    for (int i = 0; i < 500; ++i) {
      geometry::BufferPixel pa{pixel(random), pixel(random)}, pb{pixel(random), pixel(random)};
      if (i % 2 == 0) {
        // The pixels of one world point in both cameras, moved a little.
        const Vector X = vecCreate(300 * unit(random), 300 * unit(random), 300 * unit(random), 1);
        geometry::projectToBuffer(ka, a, X, &pa);
        geometry::projectToBuffer(kb, b, X, &pb);
        pa.x += 0.01 * unit(random);
        pb.y += 0.01 * unit(random);
      }
      // Comes after the projection so that it overrides it, for i = 0, 97, 194 and on, six times
      // per camera pair.
      if (i % 97 == 0) pb = pa;
      const RayIntersection want = generalIntersection(pair, pa, pb);
      const RayIntersection got = intersectRays(pair, pa, pb);
      ++compared;
      ++failures[static_cast<int>(want.failure)];
      if (want.failure == RayFailure::None) ++found;
      // Points are compared for failures too, since callers can still read them.
      if (got.failure == want.failure && sameValue(got.pointWorld.x, want.pointWorld.x) &&
          sameValue(got.pointWorld.y, want.pointWorld.y) && sameValue(got.pointWorld.z, want.pointWorld.z))
        continue;
      // Only the first five differences are described, though all are counted, to keep a broken
      // solve from flooding the output.
      if (++differ <= 5)
        ADD_FAILURE() << "pair " << pairs << " pixels (" << pa.x << ", " << pa.y << ") (" << pb.x << ", " << pb.y
                      << "): failure " << static_cast<int>(got.failure) << " against "
                      << static_cast<int>(want.failure);
    }
  }
  EXPECT_EQ(differ, 0) << " of " << compared;
  // Every outcome was met.
  EXPECT_GT(found, 10000);
  // Starts at 1 because None is counted by found. Without this, a failure the random inputs never
  // reach would pass unnoticed.
  for (int f = 1; f < 5; ++f) EXPECT_GT(failures[f], 0) << "failure " << f;
}

}  // namespace

}  // namespace stereomatch
