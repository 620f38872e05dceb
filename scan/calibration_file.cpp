/*
 * Reads one camera's calibration numbers from a text file, builds the camera model from them, and
 * writes the same kind of file from a camera. On reading, readCalibrationFile opens the file and
 * readValues takes the numbers strictly in file order; calibratedCamera then turns them into poses
 * and a pinhole. calibrationText lays the numbers out in that same order, so a change to either
 * side needs the matching change in the other.
 */
#include "scan/calibration_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "scan/number_file.h"
#include "base/regular_file.h"
#include "base/replace_file.h"
#include "base/strformat.h"

using geometry::matCreate;
using geometry::matGet;
using geometry::matRotationPart;
using geometry::vecCreate;
using geometry::Vector;

namespace scan {

namespace {

// The size values are real numbers in the file and are truncated to ints; a
// value outside 1 .. 1e6 is no pixel count (and would not convert safely).
bool validSize(float v) { return std::isfinite(v) && v >= 1.0f && v < 1.0e6f; }

bool sane(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxRigValue; }

// Stops at the first bad token with the earlier entries of v already stored, so on false the
// caller must discard the whole array.
bool readFloats(std::FILE *f, float *v, int n, bool checkRange = true) {
  // The finite test stays even with checkRange off, because %f also accepts the words "nan" and
  // "inf".
  for (int i = 0; i < n; ++i)
    if (std::fscanf(f, "%f", &v[i]) != 1 || !std::isfinite(v[i]) || (checkRange && !sane(v[i]))) return false;
  return true;
}

bool readValues(std::FILE *f, CalibrationValues *c) {
  // The || chain reads left to right, which keeps the file's order; the three extra values need
  // only be finite.
  if (!readFloats(f, c->camFromWorldRows, 9) || !readFloats(f, c->extra, 3, false) || !readFloats(f, c->eyeWorld, 3) ||
      !readFloats(f, &c->focalPx, 1))
    return false;
  for (double &v : c->matrixRows)
    if (std::fscanf(f, " %lf", &v) != 1 || !sane(v)) return false;
  float w = 0, h = 0;
  if (std::fscanf(f, "%f %f", &w, &h) != 2) return false;
  // A focal length that is not positive gives no camera (a zero one makes the
  // intrinsic matrix singular and every epipolar line not-a-number).
  if (!(c->focalPx > 0.0f)) return false;
  if (!validSize(w) || !validSize(h)) return false;
  // The casts drop any fraction: 640.7 becomes 640.
  c->width = static_cast<int>(w);
  c->height = static_cast<int>(h);
  return true;
}

}  // namespace

// Both poses share one centre, but their rotations come from separate copies in the file: single
// precision for the epipolar pose, double for the triangulation pose.
geometry::CalibratedCamera calibratedCamera(const CalibrationValues &v) {
  const float *q = v.camFromWorldRows;
  const double *a = v.matrixRows;
  const Vector centre = vecCreate(v.eyeWorld[0], v.eyeWorld[1], v.eyeWorld[2], 1);
  geometry::CalibratedCamera camera;
  camera.camera.pinhole = geometry::centredPinhole(v.focalPx, v.width, v.height);
  camera.epipolarPose = geometry::Pose{
      matCreate(q[0], q[1], q[2], 0, q[3], q[4], q[5], 0, q[6], q[7], q[8], 0, 0, 0, 0, 1), centre};
  camera.camera.pose = geometry::Pose{matRotationPart(matCreate(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                                                                a[9], a[10], a[11], a[12], a[13], a[14], a[15])),
                                      centre};
  return camera;
}

CalibrationRead readCalibrationFile(const std::string &path, CalibrationValues *out) {
  // Only a regular file: a FIFO or device is never opened for a blocking read.
  const int fd = base::openRegularFile(path.c_str());
  if (fd < 0) return CalibrationRead::NotFound;
  std::FILE *f = ::fdopen(fd, "r");
  // Until fdopen succeeds the descriptor must be closed here; afterwards fclose closes it along
  // with the stream.
  if (f == nullptr) {
    ::close(fd);
    return CalibrationRead::NotFound;
  }
  // Parsed into a local, so a file that fails halfway leaves *out untouched.
  CalibrationValues values;
  const bool ok = readValues(f, &values);
  std::fclose(f);
  if (!ok) return CalibrationRead::Incomplete;
  *out = values;
  return CalibrationRead::Ok;
}

std::string calibrationText(const geometry::Camera &camera, const std::array<double, 3> &matrixColumn4) {
  std::string s;
  const auto R = [&camera](int i, int j) { return matGet(camera.pose.camFromWorld, i + 1, j + 1); };
  for (int i = 0; i < 3; ++i) base::appendf(s, "%.9g %.9g %.9g\n", R(i, 0), R(i, 1), R(i, 2));
  s += "0 0 0\n";
  const Vector &eye = camera.pose.centreWorld;
  base::appendf(s, "%.9g %.9g %.9g\n%.9g\n", eye.x, eye.y, eye.z, camera.pinhole.focalPx);
  for (int i = 0; i < 4; ++i) {
    // Row 3 becomes 0 0 0 1; the conditional also keeps the index off matrixColumn4[3], which is
    // past its end.
    double row[4] = {0, 0, 0, i == 3 ? 1.0 : matrixColumn4[size_t(i)]};
    if (i < 3)
      for (int j = 0; j < 3; ++j) row[j] = R(i, j);
    base::appendf(s, "%.17g %.17g %.17g %.17g\n", row[0], row[1], row[2], row[3]);
  }
  base::appendf(s, "%d %d\n", camera.pinhole.width, camera.pinhole.height);
  return s;
}

base::Status writeCalibrationFile(const std::string &path, const geometry::Camera &camera,
                                  const std::array<double, 3> &matrixColumn4) {
  return base::replaceFileText(path, calibrationText(camera, matrixColumn4));
}

}  // namespace scan
