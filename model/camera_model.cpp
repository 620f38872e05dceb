#include "model/camera_model.h"

namespace model {

Eigen::Matrix3d camFromWorldOf(const geometry::Pose &pose) {
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = pose.camFromWorld.m[4 * j + i];
  return r;
}

Eigen::Vector3d centreWorldOf(const geometry::Pose &pose) {
  return Eigen::Vector3d(pose.centreWorld.x, pose.centreWorld.y, pose.centreWorld.z);
}

geometry::Pose poseOf(const Eigen::Matrix3d &camFromWorld, const Eigen::Vector3d &centreWorld) {
  geometry::Pose pose{geometry::matIdentity(), geometry::vecCreate(centreWorld.x(), centreWorld.y(), centreWorld.z(), 1)};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) pose.camFromWorld.m[4 * j + i] = camFromWorld(i, j);
  return pose;
}

bool projectToPixel(const geometry::Camera &camera, const Eigen::Vector3d &pointWorld, PixelHit *hit) {
  const Eigen::Vector3d p = camFromWorldOf(camera.pose) * (pointWorld - centreWorldOf(camera.pose));
  if (!(p.z() < 0)) return false;
  hit->depthMm = -p.z();
  hit->u = camera.pinhole.cx + camera.pinhole.focalPx * p.x() / hit->depthMm;
  hit->v = camera.pinhole.cy + camera.pinhole.focalPx * p.y() / hit->depthMm;
  return true;
}

geometry::Camera cameraInRotationZeroPose(const scan::Turntable &turntable, double angleDeg,
                                          const geometry::Camera &camera) {
  // A pose-000 point p0 stands at p = c + T (p0 - c) at this rotation, with T
  // the turn of the turntable; so camFromWorld (p - eye) =
  // camFromWorld T (p0 - eye0) with eye0 the eye brought back into pose 000.
  // T's columns are the turned unit vectors, taken from the turntable unit
  // so the axis convention lives in one place.
  Eigen::Matrix3d turn;
  const double *c = turntable.pointWorld;
  for (int j = 0; j < 3; ++j) {
    double in[3] = {c[0], c[1], c[2]}, out[3];
    in[j] += 1;
    scan::fromRotationZeroPose(turntable, angleDeg, in, out);
    for (int i = 0; i < 3; ++i) turn(i, j) = out[i] - c[i];
  }
  const Eigen::Vector3d eyeWorld = centreWorldOf(camera.pose);
  double eye[3] = {eyeWorld[0], eyeWorld[1], eyeWorld[2]}, eye0[3];
  scan::toRotationZeroPose(turntable, angleDeg, eye, eye0);
  geometry::Camera r = camera;
  r.pose = poseOf(camFromWorldOf(camera.pose) * turn, Eigen::Vector3d(eye0[0], eye0[1], eye0[2]));
  return r;
}

}  // namespace model
