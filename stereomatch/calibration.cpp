#include "calibration.h"

#include <cstdio>

#include "calibration_file.h"
#include "layout.h"

Camera camera1;
Camera camera2;
char calibFileName[40];

int readCalibration(Camera *camera) {
  const int which = camera == &camera2 ? 2 : 1;
  std::snprintf(calibFileName, sizeof calibFileName, "%s", scan::calibrationPath(which).c_str());
  std::fputs(which == 2 ? "oi" : "oi2", stdout);
  scan::CalibrationValues v;
  switch (scan::readCalibrationFile(calibFileName, &v)) {
    case scan::CalibrationRead::NotFound:
      std::printf("Calibration file not found. %s\n", calibFileName);
      return 0;
    case scan::CalibrationRead::Incomplete:
      std::printf("Calibration file incomplete. %s\n", calibFileName);
      return 0;
    case scan::CalibrationRead::Ok:
      break;
  }
  for (int i = 0; i < 9; ++i) camera->rotation3x3[i] = v.camFromWorldRows[i];
  for (int i = 0; i < 3; ++i) camera->extra[i] = v.extra[i];
  camera->eye = Point3{v.eyeWorld[0], v.eyeWorld[1], v.eyeWorld[2]};
  camera->focal = v.focalPx;
  const double *a = v.matrixRows;
  camera->rotation = matRotationPart(matCreate(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                                               a[11], a[12], a[13], a[14], a[15]));
  camera->width = v.width;
  camera->height = v.height;
  return 1;
}
