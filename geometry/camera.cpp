/*
 * Maps buffer pixels to viewing rays and world points back to pixels. A ray starts as
 * viewingDirection in the camera frame and is turned into world axes by the transposed rotation,
 * which is its inverse; projectToBuffer applies the rotation itself and divides by depth.
 * searchIntrinsics builds the row flip of toSearch into a matrix.
 */
#include "geometry/camera.h"

#include <cmath>

namespace geometry {

Pose poseFromRows(const double rows[3][3], const double centre[3]) {
  Pose pose;
  // Matrix4 is filled column by column: rows[0][2] lands in m[8].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) pose.camFromWorld.m[4 * j + i] = rows[i][j];
  pose.centreWorld = vecCreate(centre[0], centre[1], centre[2], 1);
  return pose;
}

Pinhole centredPinhole(double focalPx, int width, int height) {
  Pinhole k;
  k.focalPx = focalPx;
  k.cx = static_cast<double>(width / 2);
  k.cy = static_cast<double>(height / 2);
  k.width = width;
  k.height = height;
  return k;
}

SearchPixel toSearch(BufferPixel p, int searchHeight) { return {p.x, searchHeight - p.y}; }

BufferPixel toBuffer(SearchPixel p, int searchHeight) { return {p.x, searchHeight - p.y}; }

Vector viewingDirection(const Pinhole &k, BufferPixel p) {
  return vecCreate(p.x - k.cx, p.y - k.cy, -k.focalPx, 1);
}

Vector viewingRayWorld(const Pinhole &k, const Pose &pose, BufferPixel p) {
  Vector d = viewingDirection(k, p);
  d.w = 0;
  d = matTransformVector(matTranspose(pose.camFromWorld), d);
  d.w = 0;
  return vecNormalize(d);
}

bool projectToBuffer(const Pinhole &k, const Pose &pose, Vector pointWorld, BufferPixel *p) {
  Vector offset = vecSub(pointWorld, pose.centreWorld);
  offset.w = 0;
  const Vector c = matTransformVector(pose.camFromWorld, offset);
  // Written as a negation so that a NaN depth is refused too.
  if (!(c.z < 0)) return false;
  const BufferPixel q{k.cx + k.focalPx * c.x / -c.z, k.cy + k.focalPx * c.y / -c.z};
  if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
  *p = q;
  return true;
}

Matrix4 searchIntrinsics(const Pinhole &k, int searchHeight) {
  // Visible points have negative z, hence the minus: (-f x + cx z) / z = cx + f x / -z.
  return matCreate(-k.focalPx, 0, k.cx, 0,
                   0, k.focalPx, searchHeight - k.cy, 0,
                   0, 0, 1, 0,
                   0, 0, 0, 1);
}

}  // namespace geometry
