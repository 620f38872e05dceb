#include "stereomatch/triangulation.h"

#include <cmath>

#include "base/messages.h"

namespace stereomatch {

using geometry::matCreate;
using geometry::matDeterminant;
using geometry::matMul;
using geometry::Matrix4;
using geometry::matSolve;
using geometry::matTransformVector;
using geometry::matTranspose;
using geometry::vecAdd;
using geometry::vecCross;
using geometry::vecDot;
using geometry::vecNormalize;
using geometry::vecScale;
using geometry::vecSub;
using geometry::Vector;

const char *const kRaysTooFarApartMessage = "ERRO:  RAIOS MUITO SEPARADOS\n";

namespace {

bool finite3(Vector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

RayPair makeRayPair(const geometry::Pinhole &ka, const geometry::Pose &a, const geometry::Pinhole &kb,
                    const geometry::Pose &b) {
  const Matrix4 &Ra = a.camFromWorld, &Rb = b.camFromWorld;
  RayPair pair;
  pair.ka = ka;
  pair.kb = kb;
  pair.eyeA = a.centreWorld;
  // Camera b's ray direction in camera a's frame.
  pair.Rab = matMul(Ra, matTranspose(Rb));
  pair.worldFromA = matTranspose(Ra);
  pair.eye = matTransformVector(Ra, vecSub(b.centreWorld, a.centreWorld));
  return pair;
}

RayIntersection intersectRays(const RayPair &pair, geometry::BufferPixel pixelA, geometry::BufferPixel pixelB) {
  Vector pa = vecNormalize(geometry::viewingDirection(pair.ka, pixelA));
  Vector pb = vecNormalize(geometry::viewingDirection(pair.kb, pixelB));
  Vector pb_a = matTransformVector(pair.Rab, pb);
  Vector n = vecCross(pa, pb_a);
  Matrix4 A = matCreate(pa.x, pb_a.x, n.x, 0,
                        pa.y, pb_a.y, n.y, 0,
                        pa.z, pb_a.z, n.z, 0,
                        0, 0, 0, 1);
  // The solver's determinant is |n|^2; below its 1e-8 limit it returns zero
  // and the "midpoint" would be camera A's centre.  (Nearly) parallel rays
  // give no point.
  double n2 = vecDot(n, n);
  if (!(n2 >= 1e-8) || !(std::fabs(matDeterminant(A)) >= 1e-8)) return {pair.eyeA, RayFailure::Degenerate};
  Vector c = matSolve(A, pair.eye);
  Vector Pa = vecAdd(vecScale(c.x, pa), vecScale(c.z / 2, n));
  RayIntersection result{vecAdd(pair.eyeA, matTransformVector(pair.worldFromA, Pa)), RayFailure::None};
  if ((c.x * c.x + c.y * c.y) * 0.01 < c.z * c.z) {
    result.failure = RayFailure::TooFarApart;
  } else if (!finite3(c) || !finite3(result.pointWorld)) {
    // A NaN compares false above and would pass as a point.
    result.failure = RayFailure::NotFinite;
  } else if (c.x < 0 || c.y > 0) {
    // The closest points lie at c.x along ray A and at -c.y along ray B: a
    // negative distance is behind that camera, where it sees nothing.
    result.failure = RayFailure::Behind;
  }
  return result;
}

RayIntersection intersectRays(const geometry::Pinhole &ka, const geometry::Pose &a, geometry::BufferPixel pixelA,
                              const geometry::Pinhole &kb, const geometry::Pose &b, geometry::BufferPixel pixelB) {
  return intersectRays(makeRayPair(ka, a, kb, b), pixelA, pixelB);
}

Vector triangulateRays(double xa, double ya, double fa, Matrix4 Ra, Vector eyeA, double cxa,
                       double cya, double xb, double yb, double fb, Matrix4 Rb, Vector eyeB,
                       double cxb, double cyb, int *erro) {
  geometry::Pinhole ka, kb;
  ka.focalPx = fa;
  ka.cx = cxa;
  ka.cy = cya;
  kb.focalPx = fb;
  kb.cx = cxb;
  kb.cy = cyb;
  const RayIntersection r = intersectRays(ka, geometry::Pose{Ra, eyeA}, geometry::BufferPixel{xa, ya}, kb,
                                          geometry::Pose{Rb, eyeB}, geometry::BufferPixel{xb, yb});
  *erro = r.failure == RayFailure::None ? 0 : 1;
  if (r.failure == RayFailure::TooFarApart) base::emitMessage(kRaysTooFarApartMessage);
  return r.pointWorld;
}

Vector reconstructPixelPair(double xB, double yB, double xA, double yA, Camera cameraB,
                            Camera cameraA) {
  const RayIntersection r =
      intersectRays(pinholeOf(cameraA), triangulationPose(cameraA), geometry::BufferPixel{xA, yA}, pinholeOf(cameraB),
                    triangulationPose(cameraB), geometry::BufferPixel{xB, yB});
  if (r.failure == RayFailure::TooFarApart) base::emitMessage(kRaysTooFarApartMessage);
  Vector Pw = r.pointWorld;
  if (r.failure != RayFailure::None) Pw.z = -1.0;
  return Pw;
}

}  // namespace stereomatch
