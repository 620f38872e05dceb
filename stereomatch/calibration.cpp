/*
 * Loads a camera's calibration file into a record and turns that record into the pose and pinhole
 * types used by the geometry code. Reading has two layers: one returns values and message text,
 * the other prints that text, notes the path and fills the record. The conversions read the record
 * at each call, so they follow later changes to its size.
 */
#include "stereomatch/calibration.h"

#include <cstdio>

#include "scan/calibration_file.h"
#include "scan/layout.h"

namespace stereomatch {

using geometry::matCreate;
using geometry::matRotationPart;
using geometry::Point3;
using geometry::vecCreate;

Camera camera1;
Camera camera2;
char calibFileName[40];

geometry::Pose epipolarPose(const Camera &camera) {
  // These nine floats widen to double, so this pose has single precision where triangulationPose
  // keeps the doubles of the 4x4 block.
  const float *q = camera.rotation3x3;
  return geometry::Pose{matCreate(q[0], q[1], q[2], 0, q[3], q[4], q[5], 0, q[6], q[7], q[8], 0, 0, 0, 0, 1),
                        vecCreate(camera.eye.x, camera.eye.y, camera.eye.z, 1)};
}

geometry::Pose triangulationPose(const Camera &camera) {
  return geometry::Pose{camera.rotation, vecCreate(camera.eye.x, camera.eye.y, camera.eye.z, 1)};
}

geometry::Pinhole pinholeOf(const Camera &camera) {
  return geometry::centredPinhole(camera.focal, camera.width, camera.height);
}

geometry::CalibratedCamera calibratedCameraOf(const Camera &camera) {
  geometry::CalibratedCamera calibrated;
  calibrated.camera.pinhole = pinholeOf(camera);
  calibrated.camera.pose = triangulationPose(camera);
  calibrated.epipolarPose = epipolarPose(camera);
  return calibrated;
}

CalibrationReading readCameraCalibration(int which) {
  CalibrationReading r;
  r.path = scan::calibrationPath(which);
  r.result = scan::readCalibrationFile(r.path, &r.values);
  if (r.result == scan::CalibrationRead::NotFound) r.problem = "Calibration file not found. " + r.path + "\n";
  if (r.result == scan::CalibrationRead::Incomplete) r.problem = "Calibration file incomplete. " + r.path + "\n";
  r.console = (which == 2 ? "oi" : "oi2") + r.problem;
  return r;
}

int readCalibration(Camera *camera) {
  // The address decides, not the content: a copy of camera2 held elsewhere reads the file of
  // camera 1.
  const int which = camera == &camera2 ? 2 : 1;
  const CalibrationReading r = readCameraCalibration(which);
  // A path longer than 39 characters is cut to fit, with the closing null kept.
  std::snprintf(calibFileName, sizeof calibFileName, "%s", r.path.c_str());
  std::fputs(r.console.c_str(), stdout);
  // The path and console text above are set on failure too. No later step can fail, so the record
  // is either filled whole or left as it was.
  if (r.result != scan::CalibrationRead::Ok) return 0;
  const scan::CalibrationValues &v = r.values;
  for (int i = 0; i < 9; ++i) camera->rotation3x3[i] = v.camFromWorldRows[i];
  for (int i = 0; i < 3; ++i) camera->extra[i] = v.extra[i];
  camera->eye = Point3{v.eyeWorld[0], v.eyeWorld[1], v.eyeWorld[2]};
  camera->focal = v.focalPx;
  const double *a = v.matrixRows;
  camera->rotation = matRotationPart(matCreate(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                                               a[11], a[12], a[13], a[14], a[15]));
  // A second read puts back the nominal size even after an image has changed it, which also moves
  // the principal point that pinholeOf gives.
  camera->width = v.width;
  camera->height = v.height;
  return 1;
}

}  // namespace stereomatch
