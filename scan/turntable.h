// The turntable file (turntable.txt beside cam1.txt / cam2.txt): six numbers,
// any white space: a point c on the turntable axis (x y z, world mm, the frame
// of the calibration files) and the axis direction d (dx dy dz, any length
// > 0).  At rotation AAA the object stands turned by AAA degrees about this
// axis relative to rotation 000, anticlockwise seen from the tip of d looking
// back at c (the right-hand rule).  A world point p seen at rotation AAA is
// brought into the pose of rotation 000 by  p0 = c + R(-AAA, d) (p - c).
#pragma once

#include <string>

#include "base/status.h"

namespace scan {

struct Turntable {
  double pointWorld[3] = {0, 0, 0};
  double axisWorld[3] = {0, 1, 0};
};

// Reads `path`.  Failure reasons: "not found", "fewer than 6 numbers",
// "value N is not a number", "value N is not finite", "value N is out of range" (beyond 1e7 mm), "the axis direction is
// zero".  Anything after the sixth number is ignored.
base::Result<Turntable> readTurntableFile(const std::string &path);

// "x y z dx dy dz\n" with 17 significant digits.
std::string turntableText(const Turntable &t);

// Writes turntableText under a temporary name and renames it over `path`.
base::Status writeTurntableFile(const std::string &path, const Turntable &t);

// The rotation-AAA world point p brought into the pose of rotation 000.
void toRotationZeroPose(const Turntable &t, double angleDeg, const double p[3], double out[3]);
// The inverse: a rotation-000 point placed where it stands at rotation AAA.
void fromRotationZeroPose(const Turntable &t, double angleDeg, const double p0[3], double out[3]);

}  // namespace scan
