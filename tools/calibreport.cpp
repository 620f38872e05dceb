/*
 * Measures how far a used calibration lies from the true one. compareCalibration first loops over
 * the two cameras for their focal, centre, rotation and lens figures, then compares the turntable
 * axes, which needs both of camera 1's calibrations from that loop. Failures are gathered as text
 * along the way, and formatCalibrationErrors only prints what the struct holds.
 */
#include "tools/calibreport.h"

#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "base/strformat.h"
#include "scan/turntable.h"
#include "scan/lens_file.h"

#include <algorithm>
#include <cmath>

namespace tools {

namespace {

// The lengths cancel in atan2, so neither vector need be a unit one: (0, 2, 0) against (0, 1, 1)
// gives |a x b| = 2 and a . b = 2, hence 45 degrees.
double angleBetweenDeg(const double a[3], const double b[3]) {
  const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  // atan2 of |a x b| and a . b keeps small angles exact.
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double nc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  // A zero vector has no direction and counts as 180, the largest error; the negated test also
  // catches a NaN length.
  if (!(na > 0 && nb > 0)) return 180;
  return std::atan2(nc, dot) * 180 / M_PI;
}

}  // namespace

bool compareCalibration(const std::string &usedDir, const std::string &trueDir, CalibrationErrors &e,
                        std::string &problems) {
  // Figures of an earlier call must not survive an early return; problems is only appended to.
  e = CalibrationErrors();
  bool ok = true;
  scan::CalibrationValues usedOf[2], truthOf[2];
  bool read[2] = {false, false};
  for (int c = 0; c < 2; ++c) {
    scan::CalibrationValues &used = usedOf[c], &truth = truthOf[c];
    const std::string usedPath = usedDir + "/" + scan::calibrationName(c + 1);
    const std::string truePath = trueDir + "/" + scan::calibrationName(c + 1);
    if (scan::readCalibrationFile(usedPath, &used) != scan::CalibrationRead::Ok) {
      problems += "unreadable calibration file " + usedPath + "\n";
      ok = false;
      // Goes on, so that the other camera's and the turntable's files are still checked in this
      // call.
      continue;
    }
    if (scan::readCalibrationFile(truePath, &truth) != scan::CalibrationRead::Ok) {
      problems += "unreadable calibration file " + truePath + "\n";
      ok = false;
      continue;
    }
    read[c] = true;
    e.focalPct[c] = 100.0 * (double(used.focalPx) - truth.focalPx) / truth.focalPx;
    double d2 = 0;
    for (int i = 0; i < 3; ++i) d2 += std::pow(double(used.eyeWorld[i]) - truth.eyeWorld[i], 2);
    e.centreMm[c] = std::sqrt(d2);
    // trace(U T^T) = 1 + 2 cos(angle), from the double-precision matrices.
    double trace = 0;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) trace += used.matrixRows[4 * i + k] * truth.matrixRows[4 * i + k];
    // For a 10 degree turn the trace is 2.9696 and the argument 0.9848. Rounding can lift equal
    // rotations just above 1, where acos gives NaN, hence the clamp.
    e.rotationDeg[c] = std::acos(std::clamp(0.5 * (trace - 1), -1.0, 1.0)) * 180 / M_PI;
    // The lenses, an ideal one where a folder has no lens file.
    const geometry::Pinhole pinhole = geometry::centredPinhole(truth.focalPx, truth.width, truth.height);
    geometry::Lens lenses[2] = {geometry::idealLens(pinhole), geometry::idealLens(pinhole)};
    const std::string lensPaths[2] = {usedDir + "/" + scan::lensName(c + 1), trueDir + "/" + scan::lensName(c + 1)};
    for (int k = 0; k < 2; ++k) {
      // A missing file is told from a broken one by the exact reason text "not found". A broken
      // one makes the result false, but the lens figure is still computed with the ideal lens in
      // its place.
      const base::Result<geometry::Lens> lens = scan::readLensFile(lensPaths[k]);
      if (lens) {
        lenses[k] = lens.value;
        e.lensCompared = true;
      } else if (lens.reason() != "not found") {
        problems += "unusable lens file " + lensPaths[k] + ": " + lens.reason() + "\n";
        ok = false;
      }
    }
    e.lensPx[c] = geometry::lensDifferencePx(lenses[0], lenses[1], pinhole);
  }
  const std::string usedTurntable = usedDir + "/" + scan::kTurntableName;
  const std::string trueTurntable = trueDir + "/" + scan::kTurntableName;
  const base::Result<scan::Turntable> u = scan::readTurntableFile(usedTurntable);
  const base::Result<scan::Turntable> t = scan::readTurntableFile(trueTurntable);
  if (!u) problems += "unreadable turntable file " + usedTurntable + ": " + u.reason() + "\n";
  if (!t) problems += "unreadable turntable file " + trueTurntable + ": " + t.reason() + "\n";
  if (!u || !t) return false;
  // The used axis is carried into the true world through camera 1 (used
  // world -> camera 1 -> true world), so the figures say where the axis
  // stands relative to the cameras, whatever frame each file set is in.
  if (!read[0]) return false;
  const scan::CalibrationValues &used1 = usedOf[0], &true1 = truthOf[0];
  // A point loses the used eye before the rotation and gains the true eye after it; a direction is
  // only rotated. With equal rotations and the used world lifted by 50 mm, the point (0, 50, 0)
  // comes back as (0, 0, 0).
  auto carry = [&](const double v[3], bool isPoint, double out[3]) {
    double cam[3];
    for (int i = 0; i < 3; ++i) {
      cam[i] = 0;
      for (int k = 0; k < 3; ++k) cam[i] += used1.matrixRows[4 * i + k] * (v[k] - (isPoint ? used1.eyeWorld[k] : 0));
    }
    for (int k = 0; k < 3; ++k) {
      out[k] = isPoint ? true1.eyeWorld[k] : 0;
      // Summing over the rows applies the transpose, which is a rotation's inverse.
      for (int i = 0; i < 3; ++i) out[k] += true1.matrixRows[4 * i + k] * cam[i];
    }
  };
  double axis[3], point[3];
  carry(u.value.axisWorld, false, axis);
  carry(u.value.pointWorld, true, point);
  e.axisDirectionDeg = angleBetweenDeg(axis, t.value.axisWorld);
  double d2 = 0;
  for (int i = 0; i < 3; ++i) d2 += std::pow(point[i] - t.value.pointWorld[i], 2);
  e.axisPointMm = std::sqrt(d2);
  // False here when camera 2's files or a lens file failed, although the axis figures are filled
  // in.
  return ok;
}

std::string formatCalibrationErrors(const CalibrationErrors &e) {
  std::string s = "calibration  focal_err%  centre_err_mm  rotation_err_deg   (transV0's files against truth/'s)\n";
  for (int c = 0; c < 2; ++c)
    base::appendf(s, "camera %d   %11.4f %14.3f %17.4f\n", c + 1, e.focalPct[c], e.centreMm[c], e.rotationDeg[c]);
  base::appendf(s, "turntable axis: direction error %.4f deg, point error %.3f mm\n", e.axisDirectionDeg,
                e.axisPointMm);
  if (e.lensCompared)
    base::appendf(s, "lens error: camera 1 %.4f px, camera 2 %.4f px (largest displacement difference over the image)\n",
                  e.lensPx[0], e.lensPx[1]);
  return s;
}

}  // namespace tools
