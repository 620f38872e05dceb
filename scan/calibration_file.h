// The calibration file of one camera (cam1.txt, cam2.txt): 34 numbers
// separated by any white space, in this order:
//    1-9   world-to-camera rotation R, row by row (camera point = R (X - eye))
//   10-12  three values no computation uses (written as zeros)
//   13-15  the camera centre eye, world mm
//   16     the focal length in pixels
//   17-32  a 4x4 matrix row by row whose upper-left 3x3 block is R again
//   33-34  the image width and height in pixels
// The camera looks along its own -z axis, x to the right, y up; the principal
// point is (width / 2, height / 2) in integer arithmetic.
#pragma once

#include <array>
#include <string>

#include "geometry/camera.h"
#include "base/status.h"

namespace scan {

// The 34 values as the reconstruction reads them: 1-16 and 33-34 in single
// precision, 17-32 in double.
struct CalibrationValues {
  float camFromWorldRows[9] = {};
  float extra[3] = {};
  float eyeWorld[3] = {};
  float focalPx = 0;
  double matrixRows[16] = {};
  int width = 0, height = 0;
};

enum class CalibrationRead { Ok, NotFound, Incomplete };

// Reads `path`.  NotFound: no regular file can be opened there (a FIFO or
// device is refused without reading).  Incomplete: fewer than 34 numbers, a
// token that is no number, a value that is not finite, a rotation entry,
// centre coordinate, focal length or matrix entry beyond 1e7 in magnitude, a
// focal length that is not positive, a size outside 1 .. 999999.  Anything after
// value 34 is not read.  *out is written only on Ok.
CalibrationRead readCalibrationFile(const std::string &path, CalibrationValues *out);

// The camera the values describe: the pinhole of the focal length with the
// principal point at the integer half of the nominal size, the epipolar pose
// from values 1-9 and the triangulation pose from the upper-left 3x3 block
// of values 17-32, both centred on values 13-15.
geometry::CalibratedCamera calibratedCamera(const CalibrationValues &values);

// The file's text for `camera`: its pose's rotation R with 9 significant
// digits, zeros for 10-12, the pose's centre and the focal length with 9, the
// 4x4 matrix (R, the fourth column's rows 1-3 matrixColumn4, which no
// computation reads, and the fourth row 0 0 0 1) with 17, and the pinhole's
// size.  The file holds no principal point (its reader puts it at the
// integer half of the size) and no lens (the lens file holds it).
std::string calibrationText(const geometry::Camera &camera, const std::array<double, 3> &matrixColumn4 = {});

// Writes calibrationText to `path` (a temporary beside it, renamed when
// complete: an existing file is replaced whole or kept).
base::Status writeCalibrationFile(const std::string &path, const geometry::Camera &camera,
                                  const std::array<double, 3> &matrixColumn4 = {});

}  // namespace scan
