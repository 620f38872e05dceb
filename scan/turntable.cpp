/*
 * Holds a turning axis as a point and a direction, reads and writes it as six numbers, and turns
 * world points about it. Reading rejects bad numbers before it fills the record, and the text form
 * prints the fields in the order the reader takes them. Both pose functions share one helper and
 * differ only in the sign of the angle.
 */
#include "scan/turntable.h"

#include <cmath>
#include <cstdlib>

#include "geometry/matrix.h"
#include "scan/number_file.h"
#include "base/replace_file.h"
#include "base/strformat.h"
#include "geometry/vector.h"

using geometry::Matrix4;
using geometry::matRotation;
using geometry::matTransformVector;
using geometry::vecCreate;
using geometry::Vector;

namespace scan {

base::Result<Turntable> readTurntableFile(const std::string &path) {
  const base::Result<std::vector<double>> numbers = readNumberFile(path, 6);
  if (!numbers) return base::Result<Turntable>::failure(numbers.reason());
  const std::vector<double> &v = numbers.value;
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(v[i]))
      return base::Result<Turntable>::failure(base::strformat("value %d is not finite", i + 1));
    if (std::fabs(v[i]) > kMaxRigValue)
      return base::Result<Turntable>::failure(base::strformat("value %d is out of range", i + 1));
  }
  Turntable t;
  for (int i = 0; i < 3; ++i) {
    t.pointWorld[i] = v[i];
    t.axisWorld[i] = v[3 + i];
  }
  const double len = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]);
  // The length serves this check alone: a direction of (0, 2, 0) is kept as it is, not scaled to
  // 1. Written as a negated test, it would refuse a NaN length too.
  if (!(len > 1e-12)) return base::Result<Turntable>::failure("the axis direction is zero");
  return base::Result<Turntable>::of(t);
}

std::string turntableText(const Turntable &t) {
  return base::strformat("%.17g %.17g %.17g %.17g %.17g %.17g\n", t.pointWorld[0], t.pointWorld[1], t.pointWorld[2],
                         t.axisWorld[0], t.axisWorld[1], t.axisWorld[2]);
}

base::Status writeTurntableFile(const std::string &path, const Turntable &t) {
  return base::replaceFileText(path, turntableText(t));
}

namespace {

void turnAboutAxis(const Turntable &t, double angleDeg, const double p[3], double out[3]) {
  const Matrix4 R = matRotation(angleDeg, t.axisWorld[0], t.axisWorld[1], t.axisWorld[2]);
  // The rotation leaves the origin fixed, so the axis point is taken off first and added back
  // after. With the axis point at (10, 0, 0), direction +y and 90 degrees, (11, 0, 0) gives rel
  // (1, 0, 0), turned (0, 0, -1) and out (10, 0, -1). As p is read in full here, out may be the
  // same array.
  const Vector rel = vecCreate(p[0] - t.pointWorld[0], p[1] - t.pointWorld[1], p[2] - t.pointWorld[2], 0);
  const Vector turned = matTransformVector(R, rel);
  out[0] = t.pointWorld[0] + turned.x;
  out[1] = t.pointWorld[1] + turned.y;
  out[2] = t.pointWorld[2] + turned.z;
}

}  // namespace

void toRotationZeroPose(const Turntable &t, double angleDeg, const double p[3], double out[3]) {
  turnAboutAxis(t, -angleDeg, p, out);
}

void fromRotationZeroPose(const Turntable &t, double angleDeg, const double p0[3], double out[3]) {
  turnAboutAxis(t, angleDeg, p0, out);
}

}  // namespace scan
