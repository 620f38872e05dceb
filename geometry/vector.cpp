/*
 * Implements arithmetic on four-component vectors passed and returned by value, with no shared
 * state. The basic operations work on x, y, z and carry one operand's w along, and the projection,
 * reflection and refraction are composed from them, so the w of their results follows from which
 * operand comes first in each step.
 */
#include "geometry/vector.h"

#include <cmath>

namespace geometry {

Vector vecCreate(double x, double y, double z, double w) { return Vector{x, y, z, w}; }

double vecGetX(Vector v) { return v.x; }
double vecGetY(Vector v) { return v.y; }
double vecGetZ(Vector v) { return v.z; }
double vecGetW(Vector v) { return v.w; }

Vector vecToCartesian(Vector v) {
  if (v.w == 1.0) return v;
  // A not-a-number w fails both comparisons and falls through to the unchanged return.
  if (v.w > 1e-9 || v.w < -1e-9) return Vector{v.x / v.w, v.y / v.w, v.z / v.w, 1.0};
  return v;  // near-zero weight: a direction, left as it is
}

Vector vecAdd(Vector a, Vector b) { return Vector{a.x + b.x, a.y + b.y, a.z + b.z, a.w}; }

Vector vecSub(Vector a, Vector b) { return Vector{a.x - b.x, a.y - b.y, a.z - b.z, a.w}; }

Vector vecScale(double s, Vector v) { return Vector{s * v.x, s * v.y, s * v.z, v.w}; }

Vector vecNegate(Vector v) { return Vector{-v.x, -v.y, -v.z, v.w}; }

double vecNorm(Vector v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Vector vecNormalize(Vector v) {
  double len = vecNorm(v);
  if (len > 1e-9) return vecScale(1.0 / len, v);
  return v;
}

double vecDot(Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double vecDot4(Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

Vector vecCross(Vector a, Vector b) {
  return Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 1.0};
}

Vector vecProject(Vector a, Vector b) {
  double k = vecDot(a, b) / vecDot(b, b);
  Vector vProjectVector = vecScale(k, b);
  return vProjectVector;
}

Vector vecReflect(Vector a, Vector b) {
  Vector vProj = vecProject(a, b);
  Vector vIncrH = vecSub(vProj, a);
  // For a = (1, 2, 3) and b = (0, 2, 0) the projection is (0, 2, 0), the step from a to it is (-1,
  // 0, -3), and a second such step lands on (-1, 2, -3).
  Vector vReflect = vecAdd(vProj, vIncrH);
  return vReflect;
}

Vector vecCombine(std::initializer_list<VecTerm> terms) {
  Vector result{0.0, 0.0, 0.0, 1.0};
  for (const VecTerm &term : terms) {
    double k = term.first;
    Vector vector = term.second;
    result.x = k * vector.x + result.x;
    result.y = k * vector.y + result.y;
    result.z = k * vector.z + result.z;
  }
  return result;
}

Vector vecRefract(Vector a, Vector n, double eta1, double eta2) {
  Vector v = vecNormalize(vecNegate(a));
  Vector vn = vecProject(vecNegate(a), n);  // projection of -a, not of v
  Vector vt = vecSub(vn, v);
  // For a unit a, vt is the part of a along the surface and its length the sine of the incidence
  // angle: at 45 degrees from index 1 into 1.5, sinT = 0.7071 / 1.5 = 0.4714.
  double sinT = (eta1 * vecNorm(vt)) / eta2;
  Vector t = vecNormalize(vt);
  // Has to come before the square root, whose argument would be negative here. At normal incidence
  // vt is zero, stays zero through vecNormalize, and the result below is simply -n.
  if (sinT > 1.0) return t;  // total internal reflection
  double cosT = std::sqrt(1.0 - sinT * sinT);
  Vector r = vecCombine({{sinT, t}, {-cosT, n}});
  return r;
}

}  // namespace geometry
