/*
 * Builds simulator cameras and maps between world points, pixels and viewing rays. lookAtCamera
 * sets the pose and pinhole; setLens and withoutLens then change only the lens. projectPoint goes
 * through toCameraFrame to the picture and rayDirection runs the same steps backwards, so both
 * must keep the same signs and picture centre.
 */
#include "tools/simcamera.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "geometry/lens.h"

using Eigen::Vector3d;

namespace tools {

Vector3d normalize(const Vector3d &a) {
  double n = length(a);
  if (n > 0) return (1.0 / n) * a;
  return a;
}

geometry::Camera lookAtCamera(Vector3d eye, Vector3d target, double rollDeg, double focalPx, int width, int height) {
  geometry::Camera cam;
  const Vector3d eyeF = Vector3d(float(eye.x()), float(eye.y()), float(eye.z()));
  cam.pose.centreWorld = geometry::vecCreate(eyeF.x(), eyeF.y(), eyeF.z(), 1);
  cam.pinhole = geometry::centredPinhole(float(focalPx), width, height);
  // The camera looks along -z, so +z points from the target back to the eye.
  Vector3d zAxis = normalize(eyeF - target);
  // The viewing direction must not be parallel to world y: the cross product would be zero and
  // leave no x axis.
  Vector3d xAxis = normalize(cross(Vector3d(0, 1, 0), zAxis));
  Vector3d yAxis = cross(zAxis, xAxis);
  double a = rollDeg * M_PI / 180.0;
  Vector3d xr = std::cos(a) * xAxis - std::sin(a) * yAxis;
  Vector3d yr = std::sin(a) * xAxis + std::cos(a) * yAxis;
  const Vector3d rows[3] = {xr, yr, zAxis};
  double *m = cam.pose.camFromWorld.m;
  for (int i = 0; i < 3; ++i) {
    // The matrix is stored column by column, as camFromWorldAt reads it: row 1, column 2 is m[4 *
    // 2 + 1] = m[9], here rows[1].z().
    m[4 * 0 + i] = rows[i].x();
    m[4 * 1 + i] = rows[i].y();
    m[4 * 2 + i] = rows[i].z();
  }
  return cam;
}

Vector3d toCameraFrame(const geometry::Camera &cam, Vector3d world) {
  Vector3d d = world - eyeOf(cam);
  const auto R = [&cam](int i, int j) { return camFromWorldAt(cam, i, j); };
  return {R(0, 0) * d.x() + R(0, 1) * d.y() + R(0, 2) * d.z(),
          R(1, 0) * d.x() + R(1, 1) * d.y() + R(1, 2) * d.z(),
          R(2, 0) * d.x() + R(2, 1) * d.y() + R(2, 2) * d.z()};
}

geometry::Camera withoutLens(const geometry::Camera &cam) {
  geometry::Camera c = cam;
  c.lens = geometry::Lens{};
  return c;
}

void setLens(geometry::Camera &cam, const double coefficients[5]) {
  // Replaces the whole lens, so nothing of an earlier one survives.
  cam.lens = geometry::idealLens(cam.pinhole);
  cam.lens.k1 = coefficients[0];
  cam.lens.k2 = coefficients[1];
  cam.lens.p1 = coefficients[2];
  cam.lens.p2 = coefficients[3];
  cam.lens.k3 = coefficients[4];
}

bool projectPoint(const geometry::Camera &cam, Vector3d world, double &px, double &py) {
  Vector3d p = toCameraFrame(cam, world);
  // Written as a negation so that a NaN depth is refused too.
  if (!(p.z() < 0)) return false;
  // With focalPx 1000, cx 320 and p = (10, 0, -500), px = 320 + 1000 * 10 / 500 = 340.
  px = cam.pinhole.cx + cam.pinhole.focalPx * p.x() / -p.z();
  py = cam.pinhole.cy + cam.pinhole.focalPx * p.y() / -p.z();
  if (geometry::hasDistortion(cam.lens)) {
    const geometry::BufferPixel q = geometry::photographFromIdeal(cam.lens, cam.pinhole, {px, py});
    px = q.x;
    py = q.y;
  }
  return true;
}

Vector3d rayDirection(const geometry::Camera &cam, double px, double py) {
  if (geometry::hasDistortion(cam.lens)) {
    geometry::BufferPixel ideal;
    if (geometry::idealFromPhotograph(cam.lens, cam.pinhole, {px, py}, &ideal)) {
      px = ideal.x;
      py = ideal.y;
    }
  }
  // Undoes projectPoint's division: px 340 with cx 320 and focalPx 1000 gives x : z = 20 : -1000,
  // the direction of (10, 0, -500).
  Vector3d c = Vector3d(px - cam.pinhole.cx, py - cam.pinhole.cy, -cam.pinhole.focalPx);
  const auto R = [&cam](int i, int j) { return camFromWorldAt(cam, i, j); };
  // World direction = transpose(R) * camera direction.
  Vector3d w = {R(0, 0) * c.x() + R(1, 0) * c.y() + R(2, 0) * c.z(),
            R(0, 1) * c.x() + R(1, 1) * c.y() + R(2, 1) * c.z(),
            R(0, 2) * c.x() + R(1, 2) * c.y() + R(2, 2) * c.z()};
  return normalize(w);
}

}  // namespace tools
