/*
 * Implements quaternion algebra and the conversions between quaternions, axis and angle, and
 * matrices. A rotation by an angle is stored through the cosine and sine of half that angle, so q
 * and -q describe the same rotation, which quatSlerp relies on when it flips a sign. The functions
 * work on copies and keep no state; quatNormalize is applied inside quatSlerp, while elsewhere
 * unit length is left to the caller.
 */
#include "geometry/quaternion.h"

#include <cmath>

namespace geometry {

Quaternion quatCreate(double s, double x, double y, double z) { return Quaternion{s, x, y, z}; }

Quaternion quatAdd(Quaternion p, Quaternion q) { return Quaternion{p.s + q.s, p.x + q.x, p.y + q.y, p.z + q.z}; }

Quaternion quatSub(Quaternion p, Quaternion q) { return Quaternion{p.s - q.s, p.x - q.x, p.y - q.y, p.z - q.z}; }

Quaternion quatScale(double k, Quaternion q) { return Quaternion{k * q.s, k * q.x, k * q.y, k * q.z}; }

// The vector part adds the cross product of the two vector parts, so order matters: i * j gives k,
// j * i gives -k.
Quaternion quatMul(Quaternion p, Quaternion q) {
  return Quaternion{p.s * q.s - p.x * q.x - p.y * q.y - p.z * q.z,
                    p.s * q.x + q.s * p.x + p.y * q.z - p.z * q.y,
                    p.s * q.y + q.s * p.y + p.z * q.x - p.x * q.z,
                    p.s * q.z + q.s * p.z + p.x * q.y - p.y * q.x};
}

double quatDot(Quaternion p, Quaternion q) { return p.s * q.s + p.x * q.x + p.y * q.y + p.z * q.z; }

double quatNormSquared(Quaternion q) { return q.s * q.s + q.x * q.x + q.y * q.y + q.z * q.z; }

double quatNorm(Quaternion q) { return std::sqrt(q.s * q.s + q.x * q.x + q.y * q.y + q.z * q.z); }

Quaternion quatNormalize(Quaternion q) {
  double n = quatNorm(q);
  // A not-a-number norm fails this comparison as well, so such a q is returned as it came.
  if (n > 1e-9) return Quaternion{q.s / n, q.x / n, q.y / n, q.z / n};
  return q;
}

Quaternion quatConjugate(Quaternion q) { return Quaternion{q.s, -q.x, -q.y, -q.z}; }

Quaternion quatInverse(Quaternion q) {
  double nsq = q.s * q.s + q.x * q.x + q.y * q.y + q.z * q.z;
  return Quaternion{q.s / nsq, -q.x / nsq, -q.y / nsq, -q.z / nsq};
}

Quaternion quatSlerp(Quaternion p, Quaternion q, double t) {
  p = quatNormalize(p);
  q = quatNormalize(q);
  double cosA = quatDot(p, q);
  if (cosA < 0.0) {  // take the shorter arc
    cosA = -cosA;
    q = quatScale(-1.0, q);
  }
  // Rounding can push cosA slightly above 1, which makes angle not a number; the linear branch is
  // then taken and uses neither angle nor sa.
  double angle = std::acos(cosA);
  double sa = std::sin(angle);
  if (1.0 - cosA > 1e-6)
    return quatAdd(quatScale(std::sin((1.0 - t) * angle) / sa, p), quatScale(std::sin(t * angle) / sa, q));
  // Nearly equal: sa is too small to divide by; blend linearly.
  return quatAdd(quatScale(1.0 - t, p), quatScale(t, q));
}

Quaternion quatFromAxisAngle(double angleDeg, double ax, double ay, double az) {
  // Dividing by 360 converts to radians and halves in one step: 90 degrees gives pi / 4.
  double h = angleDeg * 3.141592653589793 / 360.0;
  double sn = std::sin(h);
  double len = std::sqrt(ax * ax + ay * ay + az * az);
  double cs = std::cos(h);
  return Quaternion{cs, (ax / len) * sn, (ay / len) * sn, (az / len) * sn};
}

double quatAngle(Quaternion q) { return std::acos(q.s) * 360.0 / 3.141592653589793; }

Vector quatAxis(Quaternion q) { return Vector{q.x, q.y, q.z, 0.0}; }

Quaternion quatFromMatrix(Matrix4 m) {
  auto at = [&m](int r, int k) { return m.m[4 * k + r]; };
  Quaternion q;
  // For a rotation the trace is 4 * s^2 - 1, so S below is 2 * s, and differences such as m21 -
  // m12 equal 4 * s * x. A positive trace means s above 0.5, which keeps the divisor large.
  double trace = at(0, 0) + at(1, 1) + at(2, 2);
  if (trace > 0.0) {
    double S = std::sqrt(trace + 1.0);
    q.s = 0.5 * S;
    double f = 0.5 / S;
    q.x = (at(2, 1) - at(1, 2)) * f;
    q.y = (at(0, 2) - at(2, 0)) * f;
    q.z = (at(1, 0) - at(0, 1)) * f;
    return q;
  }
  // Otherwise the largest diagonal element marks the largest of x, y and z, which is solved first
  // and divides the rest. For 180 degrees about y the diagonal is -1, 1, -1, giving S = 2 and y =
  // 1.
  int largest = 0;
  if (at(1, 1) > at(largest, largest)) largest = 1;
  if (at(2, 2) > at(largest, largest)) largest = 2;
  if (largest == 0) {
    double S = std::sqrt(at(0, 0) - at(1, 1) - at(2, 2) + 1.0);
    q.x = 0.5 * S;
    double f = (S == 0.0) ? 0.0 : 0.5 / S;
    q.s = (at(2, 1) - at(1, 2)) * f;
    q.y = (at(0, 1) + at(1, 0)) * f;
    q.z = (at(0, 2) + at(2, 0)) * f;
  } else if (largest == 1) {
    double S = std::sqrt(at(1, 1) - at(0, 0) - at(2, 2) + 1.0);
    q.y = 0.5 * S;
    double f = (S == 0.0) ? 0.0 : 0.5 / S;
    q.s = (at(0, 2) - at(2, 0)) * f;
    q.x = (at(0, 1) + at(1, 0)) * f;
    q.z = (at(1, 2) + at(2, 1)) * f;
  } else {
    double S = std::sqrt(at(2, 2) - at(0, 0) - at(1, 1) + 1.0);
    q.z = 0.5 * S;
    double f = (S == 0.0) ? 0.0 : 0.5 / S;
    q.s = (at(1, 0) - at(0, 1)) * f;
    q.x = (at(0, 2) + at(2, 0)) * f;
    q.y = (at(1, 2) + at(2, 1)) * f;
  }
  return q;
}

Matrix4 quatToMatrix(Quaternion q) {
  double s = q.s, x = q.x, y = q.y, z = q.z;
  return matCreate(1 - 2 * (y * y + z * z), 2 * (x * y - z * s), 2 * (x * z + y * s), 0,
                   2 * (x * y + z * s), 1 - 2 * (x * x + z * z), 2 * (y * z - x * s), 0,
                   2 * (x * z - y * s), 2 * (y * z + x * s), 1 - 2 * (x * x + y * y), 0,
                   0, 0, 0, 1);
}

}  // namespace geometry
