#include "stereomatch/triangulation.h"

#include <cmath>

#include "base/messages.h"

namespace stereomatch {

using geometry::matMul;
using geometry::Matrix4;
using geometry::matTransformVector;
using geometry::matTranspose;
using geometry::vecCross;
using geometry::vecSub;
using geometry::Vector;

const char *const kRaysTooFarApartMessage = "ERRO:  RAIOS MUITO SEPARADOS\n";

namespace {

bool finite3(Vector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The unit direction of v (vecNormalize's arithmetic, inline).
Vector unit(Vector v) {
  const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (len > 1e-9) {
    const double s = 1.0 / len;
    return Vector{s * v.x, s * v.y, s * v.z, v.w};
  }
  return v;
}

// The system [p q n 0; 0 0 0 1] c = b of the ray intersection, solved with
// matDeterminant's and matSolve's arithmetic (Cramer's rule over the 4x4
// cofactors) for this one shape of matrix: with the fourth row and column
// those of the identity, each cofactor of the upper 3x3 block is its 2x2
// minor (the terms with the zeros add an exact zero) and those of the fourth
// row are zero.  The same values, bit for bit, but for the sign of a result
// that is exactly zero; b's w still enters as 0 * w, so that a b that is not
// finite spoils the solution as it does there.  det: the determinant, which
// the caller checks.
struct RaySystem {
  double m00, m01, m02, m10, m11, m12, m20, m21, m22;
  // The minors of rows 1 2 without column 0, 1, 2: the determinant's
  // expansion along row 0, and (signed) the first cofactor of each column.
  double D0, D1, D2;
  double det;

  RaySystem(Vector p, Vector q, Vector n)
      : m00(p.x), m01(q.x), m02(n.x), m10(p.y), m11(q.y), m12(n.y), m20(p.z), m21(q.z), m22(n.z),
        D0(m11 * m22 - m12 * m21), D1(m10 * m22 - m12 * m20), D2(m10 * m21 - m11 * m20),
        det(m00 * D0 - m01 * D1 + m02 * D2) {}

  Vector solve(Vector b) const {
    // Component R from column R of the cofactors (the minors of rows 1 2,
    // 0 2 and 0 1 without column R, signed): (c0 b.x / det + c1 b.y / det) +
    // (c2 b.z / det + 0 b.w / det).  Its ten quotients are taken two at a
    // time (each lane an ordinary IEEE division, the same values): they are
    // most of the intersection's time.
    typedef double Pair __attribute__((vector_size(16)));
    const Pair d = {det, det};
    const double x0 = D0, x1 = -(m01 * m22 - m02 * m21), x2 = m01 * m12 - m02 * m11;
    const double y0 = -D1, y1 = m00 * m22 - m02 * m20, y2 = -(m00 * m12 - m02 * m10);
    const double z0 = D2, z1 = -(m00 * m21 - m01 * m20), z2 = m00 * m11 - m01 * m10;
    const Pair qx = Pair{x0 * b.x, x1 * b.y} / d, qxy = Pair{x2 * b.z, y0 * b.x} / d;
    const Pair qy = Pair{y1 * b.y, y2 * b.z} / d, qz = Pair{z0 * b.x, z1 * b.y} / d;
    const Pair qzw = Pair{z2 * b.z, 0.0 * b.w} / d;
    const double w = qzw[1];
    Vector c;
    c.x = (qx[0] + qx[1]) + (qxy[0] + w);
    c.y = (qxy[1] + qy[0]) + (qy[1] + w);
    c.z = (qz[0] + qz[1]) + (qzw[0] + w);
    c.w = 0;
    return c;
  }
};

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
  const geometry::Pinhole &ka = pair.ka, &kb = pair.kb;
  // viewingDirection's vectors, made unit.
  Vector pa = unit(Vector{pixelA.x - ka.cx, pixelA.y - ka.cy, -ka.focalPx, 1});
  Vector pb = unit(Vector{pixelB.x - kb.cx, pixelB.y - kb.cy, -kb.focalPx, 1});
  Vector pb_a = matTransformVector(pair.Rab, pb);
  Vector n = vecCross(pa, pb_a);
  // The matrix [pa pb_a n 0; 0 0 0 1]: the solver's determinant is |n|^2;
  // below its 1e-8 limit it returns zero and the "midpoint" would be camera
  // A's centre.  (Nearly) parallel rays give no point.
  double n2 = n.x * n.x + n.y * n.y + n.z * n.z;
  const RaySystem A(pa, pb_a, n);
  if (!(n2 >= 1e-8) || !(std::fabs(A.det) >= 1e-8)) return {pair.eyeA, RayFailure::Degenerate};
  Vector c = A.solve(pair.eye);
  const double half = c.z / 2;
  Vector Pa{c.x * pa.x + half * n.x, c.x * pa.y + half * n.y, c.x * pa.z + half * n.z, pa.w};
  const Vector moved = matTransformVector(pair.worldFromA, Pa);
  RayIntersection result{Vector{pair.eyeA.x + moved.x, pair.eyeA.y + moved.y, pair.eyeA.z + moved.z, pair.eyeA.w},
                         RayFailure::None};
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
