#include "model/camera_model.h"

namespace model {

PinholeCamera cameraFromCalibration(const scan::CalibrationValues &values) {
  PinholeCamera c;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c.camFromWorld(i, j) = values.matrixRows[i * 4 + j];
  for (int i = 0; i < 3; ++i) c.eyeWorld[i] = values.eyeWorld[i];
  c.focalPx = values.focalPx;
  c.width = values.width;
  c.height = values.height;
  return c;
}

bool projectToPixel(const PinholeCamera &camera, const Eigen::Vector3d &pointWorld, PixelHit *hit) {
  const Eigen::Vector3d p = camera.camFromWorld * (pointWorld - camera.eyeWorld);
  if (!(p.z() < 0)) return false;
  hit->depthMm = -p.z();
  hit->u = double(camera.width / 2) + camera.focalPx * p.x() / hit->depthMm;
  hit->v = double(camera.height / 2) + camera.focalPx * p.y() / hit->depthMm;
  return true;
}

PinholeCamera cameraInRotationZeroPose(const scan::Turntable &turntable, double angleDeg,
                                       const PinholeCamera &camera) {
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
  PinholeCamera r = camera;
  r.camFromWorld = camera.camFromWorld * turn;
  double eye[3] = {camera.eyeWorld[0], camera.eyeWorld[1], camera.eyeWorld[2]}, eye0[3];
  scan::toRotationZeroPose(turntable, angleDeg, eye, eye0);
  r.eyeWorld = Eigen::Vector3d(eye0[0], eye0[1], eye0[2]);
  return r;
}

}  // namespace model
