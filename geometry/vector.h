// Homogeneous 3D vectors: points (w = 1), directions (w = 0) and general
// four-component values. Every function takes and returns its values by copy,
// allocates nothing and never fails; degenerate inputs give the IEEE results
// documented below (floating-point exceptions are expected to stay masked).
#pragma once

#include <initializer_list>
#include <utility>

namespace geometry {

struct Vector {
  double x;
  double y;
  double z;
  double w;  // homogeneous weight; each function states where its w comes from
};

// (x, y, z, w), the four values in order.
Vector vecCreate(double x, double y, double z, double w);

// The single components.
double vecGetX(Vector v);
double vecGetY(Vector v);
double vecGetZ(Vector v);
double vecGetW(Vector v);

// Homogeneous to Cartesian: v unchanged when w is exactly 1; (x/w, y/w, z/w, 1)
// when |w| > 1e-9; otherwise (|w| <= 1e-9, directions included) v unchanged.
Vector vecToCartesian(Vector v);

// a + b over xyz; the result keeps a.w.
Vector vecAdd(Vector a, Vector b);

// a - b over xyz (b subtracted from a); the result keeps a.w.
Vector vecSub(Vector a, Vector b);

// s * v over xyz; w is not scaled (result w = v.w).
Vector vecScale(double s, Vector v);

// (-x, -y, -z, w).
Vector vecNegate(Vector v);

// Euclidean length of xyz (w ignored).
double vecNorm(Vector v);

// v scaled by the reciprocal of its xyz length (reciprocal formed once), w kept;
// v unchanged when its length is at most 1e-9.
Vector vecNormalize(Vector v);

// xyz dot product (w ignored).
double vecDot(Vector a, Vector b);

// Four-component dot product, w included.
double vecDot4(Vector a, Vector b);

// a x b over xyz, result w always 1.
Vector vecCross(Vector a, Vector b);

// Projection of a onto the line of b: (a.b / b.b) * b, w of b. No guard: a zero
// b gives not-a-number x, y, z (and b.w).
Vector vecProject(Vector a, Vector b);

// Mirror image of a about the line through the origin along b, formed as
// p + (p - a) with p = vecProject(a, b); w of b. A zero b gives not-a-number xyz.
Vector vecReflect(Vector a, Vector b);

// One (coefficient, vector) term of vecCombine.
using VecTerm = std::pair<double, Vector>;

// Linear combination sum(k * v) over xyz of the terms in the order given, with
// w = 1; the terms' w are not read. Called as vecCombine({{2, a}, {3, b}});
// vecCombine({}) gives (0, 0, 0, 1). Each term is accumulated as
// result = k * v + result, starting from (0, 0, 0, 1).
Vector vecCombine(std::initializer_list<VecTerm> terms);

// Direction of the ray refracted (Snell's law) at a surface with unit normal n
// (pointing to the side the incoming direction a comes from, a.n < 0), from
// refractive index eta1 into eta2. Unit-length result with w = 1; under total
// internal reflection (sine of the refraction angle > 1) the unit direction
// along the surface is returned instead, with the w of n.
Vector vecRefract(Vector a, Vector n, double eta1, double eta2);

}  // namespace geometry
