// Camera records and the calibration files that fill them.
//
// Camera model: a world point X has camera coordinates R * (X - eye); the
// camera looks along its own -z axis with x to the right and y up; focal
// lengths are in pixels.  Pixels are (column, buffer row) with buffer row 0
// the bottom row of the picture, and the principal point is the image centre
// (width / 2, height / 2) in integer arithmetic.
#pragma once

#include <string>

#include "scan/calibration_file.h"
#include "geometry/camera.h"
#include "stereomatch/cloud.h"
#include "geometry/matrix.h"

namespace stereomatch {

struct Camera {
  // The camera's current stripe-code image (an ImageBuffer from malloc, owned
  // by the record; loadImage frees the block it replaces).  Null until the
  // first image is loaded.
  unsigned char *image;
  // Values 10 to 12 of the calibration file; stored, used by no computation.
  float extra[3];
  // Values 1 to 9: world-to-camera rotation, row by row (element (i, j) at
  // 3i + j).  Serves the fundamental matrix and the fixed check pair.
  float rotation3x3[9];
  // Value 16: focal length in pixels.
  float focal;
  // Values 13 to 15: the camera centre in world coordinates.
  geometry::Point3 eye;
  // Values 17 to 32 (a 4x4 matrix given row by row) reduced to the upper-left
  // 3x3 block with the identity's fourth row and column: world-to-camera
  // rotation used for every triangulated pixel pair.
  geometry::Matrix4 rotation;
  // Image size in pixels: the nominal size of the calibration file (values 33
  // and 34, truncated) until a stripe-code image is loaded into the record.
  int width;
  int height;
};

// The two cameras, zero (image null) at program start.
extern Camera camera1;
extern Camera camera2;

// Name of the calibration file of the last readCalibration call.
extern char calibFileName[40];

// Reads a calibration file into *camera: "../transV0/cam2.txt" when camera is
// &camera2, "../transV0/cam1.txt" for any other record (relative to the working
// directory).  Writes "oi" (camera2) or "oi2" (other) first, with no line
// break.  The 34 values are separated by any white space; values 1 to 16 and
// 33 to 34 are read in single precision, 17 to 32 in double; anything after
// value 34 is not read.  Returns 1 when all 34 values were read as finite
// numbers and the size is a positive pixel count.  Otherwise returns 0 and
// leaves the record unchanged, after printing on standard output
// "Calibration file not found. %s\n" (file can't be opened) or
// "Calibration file incomplete. %s\n" (too few values, a token that is not a
// number, a value out of range, a focal length that is not positive).  Never
// touches `image`.
int readCalibration(Camera *camera);

// The record seen through the typed camera model (geometry/camera.h).  The
// file gives the rotation twice and the computations take different ones:
// the epipolar geometry and the fixed check pair use rotation3x3 (values 1-9),
// the triangulation of every pixel pair the 4x4 block (values 17-32).  Both
// poses are centred on eye (w = 1).

// Camera `which` (1 or 2) read from its calibration file
// (scan::calibrationPath): the values, and the console text of the reading --
// "oi" for camera 2, "oi2" for camera 1, followed on failure by the problem
// line "Calibration file not found. PATH\n" or "Calibration file incomplete.
// PATH\n".  Prints nothing itself.
struct CalibrationReading {
  scan::CalibrationRead result = scan::CalibrationRead::NotFound;
  scan::CalibrationValues values;
  std::string path;
  std::string problem;  // empty when the file was read
  std::string console;
};
CalibrationReading readCameraCalibration(int which);

geometry::Pose epipolarPose(const Camera &camera);
geometry::Pose triangulationPose(const Camera &camera);

// The record's pinhole: its focal length and the principal point (width / 2,
// height / 2) of the size it holds now -- the calibration's nominal size
// until a stripe-code image is loaded, the image's size after that.
geometry::Pinhole pinholeOf(const Camera &camera);

// The record as the one camera type: the camera of pinholeOf and
// triangulationPose, with epipolarPose beside it.
geometry::CalibratedCamera calibratedCameraOf(const Camera &camera);

}  // namespace stereomatch
