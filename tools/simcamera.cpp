#include "tools/simcamera.h"

#include <cmath>
#include <cstdio>
#include <fstream>

namespace tools {

Vec3 normalize(Vec3 a) {
  double n = length(a);
  return n > 0 ? (1.0 / n) * a : a;
}

SimCamera lookAtCamera(Vec3 eye, Vec3 target, double rollDeg, double focalPx, int width,
                       int height) {
  SimCamera cam;
  cam.eye = vec3(float(eye.x), float(eye.y), float(eye.z));
  cam.focalPx = float(focalPx);
  cam.width = width;
  cam.height = height;
  // The camera looks along -z, so +z points from the target back to the eye.
  Vec3 zAxis = normalize(cam.eye - target);
  Vec3 xAxis = normalize(cross(vec3(0, 1, 0), zAxis));
  Vec3 yAxis = cross(zAxis, xAxis);
  double a = rollDeg * M_PI / 180.0;
  Vec3 xr = std::cos(a) * xAxis - std::sin(a) * yAxis;
  Vec3 yr = std::sin(a) * xAxis + std::cos(a) * yAxis;
  const Vec3 rows[3] = {xr, yr, zAxis};
  for (int i = 0; i < 3; ++i) {
    cam.camFromWorld[i][0] = rows[i].x;
    cam.camFromWorld[i][1] = rows[i].y;
    cam.camFromWorld[i][2] = rows[i].z;
  }
  return cam;
}

double principalX(const SimCamera &cam) { return double(cam.width / 2); }
double principalY(const SimCamera &cam) { return double(cam.height / 2); }

Vec3 toCameraFrame(const SimCamera &cam, Vec3 world) {
  Vec3 d = world - cam.eye;
  const auto &R = cam.camFromWorld;
  return {R[0][0] * d.x + R[0][1] * d.y + R[0][2] * d.z,
          R[1][0] * d.x + R[1][1] * d.y + R[1][2] * d.z,
          R[2][0] * d.x + R[2][1] * d.y + R[2][2] * d.z};
}

geometry::Pinhole pinholeOf(const SimCamera &cam) {
  return geometry::centredPinhole(cam.focalPx, cam.width, cam.height);
}

SimCamera withoutLens(const SimCamera &cam) {
  SimCamera c = cam;
  c.lens = geometry::Lens{};
  return c;
}

void setLens(SimCamera &cam, const double coefficients[5]) {
  cam.lens = geometry::idealLens(pinholeOf(cam));
  cam.lens.k1 = coefficients[0];
  cam.lens.k2 = coefficients[1];
  cam.lens.p1 = coefficients[2];
  cam.lens.p2 = coefficients[3];
  cam.lens.k3 = coefficients[4];
}

bool projectPoint(const SimCamera &cam, Vec3 world, double &px, double &py) {
  Vec3 p = toCameraFrame(cam, world);
  if (!(p.z < 0)) return false;
  px = principalX(cam) + cam.focalPx * p.x / -p.z;
  py = principalY(cam) + cam.focalPx * p.y / -p.z;
  if (geometry::hasDistortion(cam.lens)) {
    const geometry::BufferPixel q = geometry::photographFromIdeal(cam.lens, pinholeOf(cam), {px, py});
    px = q.x;
    py = q.y;
  }
  return true;
}

Vec3 rayDirection(const SimCamera &cam, double px, double py) {
  if (geometry::hasDistortion(cam.lens)) {
    geometry::BufferPixel ideal;
    if (geometry::idealFromPhotograph(cam.lens, pinholeOf(cam), {px, py}, &ideal)) {
      px = ideal.x;
      py = ideal.y;
    }
  }
  Vec3 c = vec3(px - principalX(cam), py - principalY(cam), -cam.focalPx);
  const auto &R = cam.camFromWorld;
  // World direction = transpose(R) * camera direction.
  Vec3 w = {R[0][0] * c.x + R[1][0] * c.y + R[2][0] * c.z,
            R[0][1] * c.x + R[1][1] * c.y + R[2][1] * c.z,
            R[0][2] * c.x + R[1][2] * c.y + R[2][2] * c.z};
  return normalize(w);
}

scan::CameraCalibration calibrationOf(const SimCamera &cam) {
  scan::CameraCalibration c;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c.camFromWorld[i][j] = cam.camFromWorld[i][j];
  c.eyeWorld[0] = cam.eye.x;
  c.eyeWorld[1] = cam.eye.y;
  c.eyeWorld[2] = cam.eye.z;
  c.focalPx = cam.focalPx;
  c.width = cam.width;
  c.height = cam.height;
  return c;
}

}  // namespace tools
