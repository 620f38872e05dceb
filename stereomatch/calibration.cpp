#include "calibration.h"

#include <cmath>
#include <cstdio>

Camera camera1;
Camera camera2;
char calibFileName[40];

namespace {

bool allFinite(const float *v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The size values are real numbers in the file and are truncated to ints; a
// value outside 1 .. 1e6 is no pixel count (and would not convert safely).
bool validSize(float v) { return std::isfinite(v) && v >= 1.0f && v < 1.0e6f; }

// Reads the 34 values into `cam` (everything but `image`); false when a
// conversion finds no number or a value is out of range.
bool readValues(std::FILE *f, Camera *cam) {
  for (int i = 0; i < 9; ++i)
    if (std::fscanf(f, "%f", &cam->rotation3x3[i]) != 1) return false;
  for (int i = 0; i < 3; ++i)
    if (std::fscanf(f, "%f", &cam->extra[i]) != 1) return false;
  if (std::fscanf(f, "%f", &cam->eye.x) != 1) return false;
  if (std::fscanf(f, "%f", &cam->eye.y) != 1) return false;
  if (std::fscanf(f, "%f", &cam->eye.z) != 1) return false;
  if (std::fscanf(f, "%f", &cam->focal) != 1) return false;

  double a0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0, a7 = 0;
  double a8 = 0, a9 = 0, a10 = 0, a11 = 0, a12 = 0, a13 = 0, a14 = 0, a15 = 0;
  if (std::fscanf(f, " %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &a0,
                  &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10, &a11, &a12, &a13, &a14,
                  &a15) != 16)
    return false;
  // All sixteen values must be numbers, also those the reduction drops.
  for (double v : {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15})
    if (!std::isfinite(v)) return false;
  cam->rotation = matRotationPart(
      matCreate(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15));

  float w = 0, h = 0;
  if (std::fscanf(f, "%f %f", &w, &h) != 2) return false;

  if (!allFinite(cam->rotation3x3, 9) || !allFinite(cam->extra, 3) ||
      !allFinite(&cam->eye.x, 1) || !allFinite(&cam->eye.y, 1) ||
      !allFinite(&cam->eye.z, 1) || !allFinite(&cam->focal, 1))
    return false;
  for (double v : cam->rotation.m)
    if (!std::isfinite(v)) return false;
  // A focal length that is not positive gives no camera (a zero one makes the
  // intrinsic matrix singular and every epipolar line not-a-number).
  if (!(cam->focal > 0.0f)) return false;
  if (!validSize(w) || !validSize(h)) return false;
  cam->width = static_cast<int>(w);
  cam->height = static_cast<int>(h);
  return true;
}

}  // namespace

int readCalibration(Camera *camera) {
  if (camera == &camera2) {
    std::snprintf(calibFileName, sizeof calibFileName, "../transV0/cam2.txt");
    std::printf("oi");
  } else {
    std::snprintf(calibFileName, sizeof calibFileName, "../transV0/cam1.txt");
    std::printf("oi2");
  }
  std::FILE *f = std::fopen(calibFileName, "r");
  if (!f) {
    std::printf("Calibration file not found. %s\n", calibFileName);
    return 0;
  }
  // Read into a copy so that a bad file leaves the record as it was.
  Camera cam = *camera;
  bool ok = readValues(f, &cam);
  std::fclose(f);
  if (!ok) {
    std::printf("Calibration file incomplete. %s\n", calibFileName);
    return 0;
  }
  cam.image = camera->image;
  *camera = cam;
  return 1;
}
