// Quaternions (scalar part first) for rotations: algebra, spherical
// interpolation, and conversions to and from an angle-axis pair and a rotation
// Matrix4 consistent with matRotation. Angles are in degrees. By value, no
// allocation, no failures; degenerate inputs give the NaN results noted below.
#pragma once

#include "geometry/matrix.h"
#include "geometry/vector.h"

namespace geometry {

struct Quaternion {
  double s;  // scalar (real) part
  double x;
  double y;
  double z;
};

// (s, x, y, z), the four values in order.
Quaternion quatCreate(double s, double x, double y, double z);

// Component-wise p + q.
Quaternion quatAdd(Quaternion p, Quaternion q);

// Component-wise p - q.
Quaternion quatSub(Quaternion p, Quaternion q);

// k times each of the four components.
Quaternion quatScale(double k, Quaternion q);

// Hamilton product p * q.
Quaternion quatMul(Quaternion p, Quaternion q);

// Four-component dot product.
double quatDot(Quaternion p, Quaternion q);

// s^2 + x^2 + y^2 + z^2.
double quatNormSquared(Quaternion q);

// Square root of quatNormSquared.
double quatNorm(Quaternion q);

// q with each component divided by its norm; q unchanged when the norm is at
// most 1e-9.
Quaternion quatNormalize(Quaternion q);

// (s, -x, -y, -z).
Quaternion quatConjugate(Quaternion q);

// Conjugate divided component-wise by the squared norm; no guard, the zero
// quaternion gives four not-a-number components.
Quaternion quatInverse(Quaternion q);

// Spherical linear interpolation from p (t = 0) to q (t = 1) along the shorter
// arc, after normalising both; t is not clamped. Nearly equal inputs
// (1 - cos <= 1e-6) get a plain linear blend that is not renormalised.
Quaternion quatSlerp(Quaternion p, Quaternion q, double t);

// Rotation by angleDeg degrees about the axis (ax, ay, az) (normalised here).
// No guard: a zero axis gives s = cos(angle/2) and not-a-number x, y, z.
Quaternion quatFromAxisAngle(double angleDeg, double ax, double ay, double az);

// Rotation angle in degrees, 2 * acos(s); not-a-number when s is outside [-1, 1].
double quatAngle(Quaternion q);

// The vector part as a direction (x, y, z, 0), not normalised.
Vector quatAxis(Quaternion q);

// Quaternion of the rotation held in the upper-left 3x3 block of m (the rest
// of m is not read).
Quaternion quatFromMatrix(Matrix4 m);

// Rotation matrix of the unit quaternion q (q is not normalised here).
Matrix4 quatToMatrix(Quaternion q);

}  // namespace geometry
