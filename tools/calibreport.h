// Calibration errors: a calibration (cam1.txt, cam2.txt, turntable.txt, e.g.
// one scancalib recovered) against the simulator's true files.
#pragma once

#include <string>

namespace tools {

struct CalibrationErrors {
  double focalPct[2] = {0, 0};     // (used - true) / true, percent
  double centreMm[2] = {0, 0};     // distance between the camera centres
  double rotationDeg[2] = {0, 0};  // angle of used R times true R transposed
  // The used turntable axis carried into the true world through camera 1,
  // against the true axis: the angle between the directions, and the
  // distance between the points (both where the axis meets the turntable top).
  double axisDirectionDeg = 0;
  double axisPointMm = 0;
  // The lens error (lens.h's lensDifferencePx on the true pinhole): the
  // largest distance over the image between where the used and the true lens
  // put the same ideal pixel; a camera without a lens file has an ideal lens.
  // Only when either folder holds a lens file (lensCompared).
  bool lensCompared = false;
  double lensPx[2] = {0, 0};
};

// Reads both folders' files (calibration_file.h, turntable.h, lens_file.h).  False, with
// one line per unreadable file in `problems`, when a file is missing or
// unusable.
bool compareCalibration(const std::string &usedDir, const std::string &trueDir, CalibrationErrors &errors,
                        std::string &problems);

// The errors as a small table, one line per camera and one for the axis,
// and with lenses one more: "lens error: camera 1 X px, camera 2 Y px ...".
std::string formatCalibrationErrors(const CalibrationErrors &errors);

}  // namespace tools
