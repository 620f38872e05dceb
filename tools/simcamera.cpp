#include "tools/simcamera.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "geometry/lens.h"

namespace tools {

Vec3 normalize(Vec3 a) {
  double n = length(a);
  return n > 0 ? (1.0 / n) * a : a;
}

geometry::Camera lookAtCamera(Vec3 eye, Vec3 target, double rollDeg, double focalPx, int width, int height) {
  geometry::Camera cam;
  const Vec3 eyeF = vec3(float(eye.x), float(eye.y), float(eye.z));
  cam.pose.centreWorld = geometry::vecCreate(eyeF.x, eyeF.y, eyeF.z, 1);
  cam.pinhole = geometry::centredPinhole(float(focalPx), width, height);
  // The camera looks along -z, so +z points from the target back to the eye.
  Vec3 zAxis = normalize(eyeF - target);
  Vec3 xAxis = normalize(cross(vec3(0, 1, 0), zAxis));
  Vec3 yAxis = cross(zAxis, xAxis);
  double a = rollDeg * M_PI / 180.0;
  Vec3 xr = std::cos(a) * xAxis - std::sin(a) * yAxis;
  Vec3 yr = std::sin(a) * xAxis + std::cos(a) * yAxis;
  const Vec3 rows[3] = {xr, yr, zAxis};
  double *m = cam.pose.camFromWorld.m;
  for (int i = 0; i < 3; ++i) {
    m[4 * 0 + i] = rows[i].x;
    m[4 * 1 + i] = rows[i].y;
    m[4 * 2 + i] = rows[i].z;
  }
  return cam;
}

Vec3 toCameraFrame(const geometry::Camera &cam, Vec3 world) {
  Vec3 d = world - eyeOf(cam);
  const auto R = [&cam](int i, int j) { return camFromWorldAt(cam, i, j); };
  return {R(0, 0) * d.x + R(0, 1) * d.y + R(0, 2) * d.z,
          R(1, 0) * d.x + R(1, 1) * d.y + R(1, 2) * d.z,
          R(2, 0) * d.x + R(2, 1) * d.y + R(2, 2) * d.z};
}

geometry::Camera withoutLens(const geometry::Camera &cam) {
  geometry::Camera c = cam;
  c.lens = geometry::Lens{};
  return c;
}

void setLens(geometry::Camera &cam, const double coefficients[5]) {
  cam.lens = geometry::idealLens(cam.pinhole);
  cam.lens.k1 = coefficients[0];
  cam.lens.k2 = coefficients[1];
  cam.lens.p1 = coefficients[2];
  cam.lens.p2 = coefficients[3];
  cam.lens.k3 = coefficients[4];
}

bool projectPoint(const geometry::Camera &cam, Vec3 world, double &px, double &py) {
  Vec3 p = toCameraFrame(cam, world);
  if (!(p.z < 0)) return false;
  px = cam.pinhole.cx + cam.pinhole.focalPx * p.x / -p.z;
  py = cam.pinhole.cy + cam.pinhole.focalPx * p.y / -p.z;
  if (geometry::hasDistortion(cam.lens)) {
    const geometry::BufferPixel q = geometry::photographFromIdeal(cam.lens, cam.pinhole, {px, py});
    px = q.x;
    py = q.y;
  }
  return true;
}

Vec3 rayDirection(const geometry::Camera &cam, double px, double py) {
  if (geometry::hasDistortion(cam.lens)) {
    geometry::BufferPixel ideal;
    if (geometry::idealFromPhotograph(cam.lens, cam.pinhole, {px, py}, &ideal)) {
      px = ideal.x;
      py = ideal.y;
    }
  }
  Vec3 c = vec3(px - cam.pinhole.cx, py - cam.pinhole.cy, -cam.pinhole.focalPx);
  const auto R = [&cam](int i, int j) { return camFromWorldAt(cam, i, j); };
  // World direction = transpose(R) * camera direction.
  Vec3 w = {R(0, 0) * c.x + R(1, 0) * c.y + R(2, 0) * c.z,
            R(0, 1) * c.x + R(1, 1) * c.y + R(2, 1) * c.z,
            R(0, 2) * c.x + R(1, 2) * c.y + R(2, 2) * c.z};
  return normalize(w);
}

}  // namespace tools
