#include "geometry/matrix.h"

#include <cmath>

namespace geometry {

namespace {

// Element (row r, column k) of the column-major storage.
inline double at(const Matrix4 &m, int r, int k) { return m.m[4 * k + r]; }

// Determinant of the 3x3 matrix formed by rows r0 < r1 < r2 and columns
// c0 < c1 < c2 of m, expanded along its first row with the 2x2 determinants
// of the last two rows.
inline double minor3(const Matrix4 &m, int r0, int r1, int r2, int c0, int c1, int c2) {
  return at(m, r0, c0) * (at(m, r1, c1) * at(m, r2, c2) - at(m, r1, c2) * at(m, r2, c1)) -
         at(m, r0, c1) * (at(m, r1, c0) * at(m, r2, c2) - at(m, r1, c2) * at(m, r2, c0)) +
         at(m, r0, c2) * (at(m, r1, c0) * at(m, r2, c1) - at(m, r1, c1) * at(m, r2, c0));
}

// The three indices of 0..3 other than i, in increasing order.
inline void others(int i, int out[3]) {
  int n = 0;
  for (int j = 0; j < 4; ++j)
    if (j != i) out[n++] = j;
}

// Cofactor (-1)^(i+j) times the minor without row i and column j.
inline double cofactor(const Matrix4 &m, int i, int j) {
  int r[3], c[3];
  others(i, r);
  others(j, c);
  double d = minor3(m, r[0], r[1], r[2], c[0], c[1], c[2]);
  return ((i + j) % 2 == 0) ? d : -d;
}

// The n-th (0, 1, 2) of the indices 0..3 other than i.
constexpr int otherIndex(int i, int n) { return n < i ? n : n + 1; }

// cofactor(m, I, J) with the indices known when compiling: the same
// arithmetic, without working the rows and columns out at run time.
template <int I, int J>
inline double cofactorAt(const Matrix4 &m) {
  const double d = minor3(m, otherIndex(I, 0), otherIndex(I, 1), otherIndex(I, 2), otherIndex(J, 0), otherIndex(J, 1),
                          otherIndex(J, 2));
  return ((I + J) % 2 == 0) ? d : -d;
}

// Component R of matSolve's solution.
template <int R>
inline double solvedComponent(const Matrix4 &m, const Vector &b, double det) {
  const double t0 = cofactorAt<0, R>(m) * b.x / det;
  const double t1 = cofactorAt<1, R>(m) * b.y / det;
  const double t2 = cofactorAt<2, R>(m) * b.z / det;
  const double t3 = cofactorAt<3, R>(m) * b.w / det;
  return (t0 + t1) + (t2 + t3);
}

}  // namespace

Matrix4 matCreate(double m00, double m01, double m02, double m03,
                  double m10, double m11, double m12, double m13,
                  double m20, double m21, double m22, double m23,
                  double m30, double m31, double m32, double m33) {
  // Each line of this list is one column: m01 lands in m[4], where at(m, 0, 1) looks for it.
  return Matrix4{{m00, m10, m20, m30,
                  m01, m11, m21, m31,
                  m02, m12, m22, m32,
                  m03, m13, m23, m33}};
}

// Counts from 1, unlike the helpers above: matGet(m, 1, 4) reads m[12], the x translation.
double matGet(Matrix4 m, int i, int j) { return m.m[4 * (j - 1) + (i - 1)]; }

// Points into the caller's matrix, so writes through it change that matrix and it must not outlive
// it.
double *matElements(Matrix4 *m) { return m->m; }
const double *matElements(const Matrix4 *m) { return m->m; }

Matrix4 matIdentity() {
  return matCreate(1, 0, 0, 0,
                   0, 1, 0, 0,
                   0, 0, 1, 0,
                   0, 0, 0, 1);
}

Matrix4 matTranslation(double tx, double ty, double tz) {
  return matCreate(1, 0, 0, tx,
                   0, 1, 0, ty,
                   0, 0, 1, tz,
                   0, 0, 0, 1);
}

Matrix4 matScaling(double sx, double sy, double sz) {
  return matCreate(sx, 0, 0, 0,
                   0, sy, 0, 0,
                   0, 0, sz, 0,
                   0, 0, 0, 1);
}

Matrix4 matRotation(double angleDeg, double ax, double ay, double az) {
  double len = std::sqrt(ax * ax + ay * ay + az * az);
  double angle = angleDeg * 3.141592653589793 / 180.0;
  // Has to come before the divisions by len, since a zero axis would give NaN elements.
  if (len < 1e-9) return matIdentity();
  double cs = std::cos(angle);
  double sn = std::sin(angle);
  double t = 1.0 - cs;
  double x = ax / len;
  double y = ay / len;
  double z = az / len;
  // Rodrigues' formula with t = 1 - cos. A quarter turn about z has cs = 0 and sn = 1, so column 0
  // becomes (0, 1, 0): x turns into y. Swapping the signs of the sn terms would reverse the turn.
  return matCreate(t * x * x + cs, t * x * y - sn * z, t * x * z + sn * y, 0,
                   t * x * y + sn * z, t * y * y + cs, t * y * z - sn * x, 0,
                   t * x * z - sn * y, t * y * z + sn * x, t * z * z + cs, 0,
                   0, 0, 0, 1);
}

Matrix4 matAdd(Matrix4 a, Matrix4 b) {
  Matrix4 r;
  for (int i = 0; i < 16; ++i) r.m[i] = a.m[i] + b.m[i];
  return r;
}

Matrix4 matScale(double s, Matrix4 m) {
  Matrix4 r;
  for (int i = 0; i < 16; ++i) r.m[i] = s * m.m[i];
  return r;
}

Matrix4 matMul(Matrix4 a, Matrix4 b) {
  Matrix4 r;
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 4; ++k)
      r.m[4 * k + row] = at(a, row, 0) * at(b, 0, k) + at(a, row, 1) * at(b, 1, k) +
                         at(a, row, 2) * at(b, 2, k) + at(a, row, 3) * at(b, 3, k);
  return r;
}

Matrix4 matTranspose(Matrix4 m) {
  Matrix4 r;
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 4; ++k) r.m[4 * k + row] = at(m, k, row);
  return r;
}

double matDeterminant(Matrix4 m) {
  // Each minor leaves out row 0 and one column, and the signs alternate from plus. For
  // matScaling(2, 3, 4) only D0 = 3 * 4 * 1 = 12 counts, which gives 24.
  double D0 = minor3(m, 1, 2, 3, 1, 2, 3);
  double D1 = minor3(m, 1, 2, 3, 0, 2, 3);
  double D2 = minor3(m, 1, 2, 3, 0, 1, 3);
  double D3 = minor3(m, 1, 2, 3, 0, 1, 2);
  return at(m, 0, 0) * D0 - at(m, 0, 1) * D1 + at(m, 0, 2) * D2 - at(m, 0, 3) * D3;
}

Matrix4 matInverse(Matrix4 m) {
  double det = matDeterminant(m);
  Matrix4 r;
  // The cofactor is taken with row and column swapped, which makes the adjugate; without the swap
  // the result would be the transpose of the inverse.
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 4; ++k) r.m[4 * k + row] = cofactor(m, k, row) / det;
  return r;
}

Vector matSolve(Matrix4 m, Vector b) {
  Vector result{0.0, 0.0, 0.0, 0.0};
  double det = matDeterminant(m);
  if (std::fabs(det) < 1e-8) return result;
  // Cramer's rule: component r is sum_k cofactor(k, r) * b_k / det.
  result.x = solvedComponent<0>(m, b, det);
  result.y = solvedComponent<1>(m, b, det);
  result.z = solvedComponent<2>(m, b, det);
  result.w = solvedComponent<3>(m, b, det);
  return result;
}

Matrix4 matRotationPart(Matrix4 m) {
  return matCreate(at(m, 0, 0), at(m, 0, 1), at(m, 0, 2), 0,
                   at(m, 1, 0), at(m, 1, 1), at(m, 1, 2), 0,
                   at(m, 2, 0), at(m, 2, 1), at(m, 2, 2), 0,
                   0, 0, 0, 1);
}

// The w returned is element (3,3), which is 1 for a matrix from matTranslation, so the result is
// then a point.
Vector matGetTranslation(Matrix4 m) { return Vector{at(m, 0, 3), at(m, 1, 3), at(m, 2, 3), at(m, 3, 3)}; }

Matrix4 matCrossMatrix(Vector v) {
  // For v = (0, 0, 1) the vector (1, 0, 0) goes to (0, 1, 0), which is v x u. The 3x3 block is
  // antisymmetric and so has determinant zero: this matrix has no inverse, despite the 1 in the
  // corner.
  return matCreate(0, -v.z, v.y, 0,
                   v.z, 0, -v.x, 0,
                   -v.y, v.x, 0, 0,
                   0, 0, 0, 1);
}

}  // namespace geometry
