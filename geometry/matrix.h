// 4x4 matrices of doubles acting on column Vectors from the left (m * v), with
// transform builders, products, determinant, inverse and a 4x4 linear solver.
// Storage is column after column: m[4*k + r] holds row r, column k, so the four
// columns are laid out like four Vectors. Everything is passed by value, nothing
// is allocated, nothing fails; degenerate cases give IEEE infinities/NaNs.
#pragma once

#include "geometry/vector.h"

namespace geometry {

struct Matrix4 {
  double m[16];  // column-major: m[4*k + r] = element (row r, column k)
};

// The matrix with the sixteen elements given row by row (reading order).
Matrix4 matCreate(double m00, double m01, double m02, double m03,
                  double m10, double m11, double m12, double m13,
                  double m20, double m21, double m22, double m23,
                  double m30, double m31, double m32, double m33);

// Element of row i, column j, both counted from 1 to 4 (not checked).
double matGet(Matrix4 m, int i, int j);

// Address of the first of the sixteen stored values (column-major order).
double *matElements(Matrix4 *m);
const double *matElements(const Matrix4 *m);

// The identity.
Matrix4 matIdentity();

// Identity with the translation (tx, ty, tz) in column 3.
Matrix4 matTranslation(double tx, double ty, double tz);

// Diagonal (sx, sy, sz, 1).
Matrix4 matScaling(double sx, double sy, double sz);

// Rotation by angleDeg degrees about the axis (ax, ay, az) through the origin,
// anticlockwise seen from the axis tip; the axis need not be unit length.
// An axis shorter than 1e-9 gives the identity.
Matrix4 matRotation(double angleDeg, double ax, double ay, double az);

// Element-wise a + b.
Matrix4 matAdd(Matrix4 a, Matrix4 b);

// Element-wise s * m.
Matrix4 matScale(double s, Matrix4 m);

// Product a * b (applies b first, then a); each element summed left to right.
Matrix4 matMul(Matrix4 a, Matrix4 b);

// m * v over all four rows (w included, no division by the resulting w).
// Inline: the triangulation takes two a point.
inline Vector matTransformVector(const Matrix4 &m, Vector v) {
  double out[4];
  for (int row = 0; row < 4; ++row)
    out[row] = m.m[row] * v.x + m.m[4 + row] * v.y + m.m[8 + row] * v.z + m.m[12 + row] * v.w;
  return Vector{out[0], out[1], out[2], out[3]};
}

// Transpose.
Matrix4 matTranspose(Matrix4 m);

// Determinant by cofactor expansion along row 0.
double matDeterminant(Matrix4 m);

// Inverse as adjugate / determinant, each element divided on its own. No test
// of the determinant: a singular m gives infinite or not-a-number elements.
Matrix4 matInverse(Matrix4 m);

// The x with m * x = b (all four components), by cofactors. Returns
// (0, 0, 0, 0) when |det m| < 1e-8 (indistinguishable from a zero solution).
Vector matSolve(Matrix4 m, Vector b);

// The upper-left 3x3 block of m with row 3 and column 3 of the identity.
Matrix4 matRotationPart(Matrix4 m);

// Column 3 as (m(0,3), m(1,3), m(2,3), m(3,3)).
Vector matGetTranslation(Matrix4 m);

// Cross-product matrix of v: its 3x3 block maps u to v x u; row 3 and column 3
// are the identity's (element (3,3) = 1). v.w is not read.
Matrix4 matCrossMatrix(Vector v);

}  // namespace geometry
