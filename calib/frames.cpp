/*
 * Carries image points, poses and camera models between this system's conventions and OpenCV's.
 * Points change by mirroring the row, poses by flipping the camera's y and z axes while the world
 * frame stays as it is. The functions share no mutable state, so they can be called in any order.
 */
#include "calib/frames.h"

#include <cmath>

#include <opencv2/calib3d.hpp>

namespace calib {

namespace {
// This system's camera frame to OpenCV's and back (its own inverse).
const cv::Matx33d kFlipYZ(1, 0, 0, 0, -1, 0, 0, 0, -1);
}  // namespace

CvPixel cvFromBuffer(BufferPixel p, int height) { return {p.x, double(height - 1) - p.y}; }
BufferPixel bufferFromCv(CvPixel p, int height) { return {p.u, double(height - 1) - p.v}; }

// Integer halves come first, then the row flip: 512x384 gives buffer (256, 192), hence OpenCV
// (256, 191).
CvPixel reconstructionPrincipalPoint(int width, int height) {
  return cvFromBuffer({double(width / 2), double(height / 2)}, height);
}

RigidTransform compose(const RigidTransform &aFromB, const RigidTransform &bFromC) {
  return {aFromB.R * bFromC.R, aFromB.R * bFromC.t + aFromB.t};
}

// The transpose stands in for the inverse, which holds only while R is a pure rotation.
RigidTransform inverse(const RigidTransform &aFromB) {
  const cv::Matx33d Rt = aFromB.R.t();
  return {Rt, -(Rt * aFromB.t)};
}

cv::Vec3d apply(const RigidTransform &aFromB, const cv::Vec3d &pointB) { return aFromB.R * pointB + aFromB.t; }

RigidTransform transformFromRvecTvec(const cv::Vec3d &rvec, const cv::Vec3d &tvec) {
  RigidTransform p;
  cv::Rodrigues(rvec, p.R);
  p.t = tvec;
  return p;
}

cv::Vec3d rvecOf(const cv::Matx33d &R) {
  cv::Vec3d r;
  cv::Rodrigues(R, r);
  return r;
}

// The vector's length carries the angle, so an axis that isn't of unit length would scale the
// turn.
cv::Matx33d rotationAbout(const cv::Vec3d &unitAxis, double angleDeg) {
  cv::Matx33d R;
  cv::Rodrigues(unitAxis * (angleDeg * M_PI / 180.0), R);
  return R;
}

geometry::Camera cameraFromCvPose(const RigidTransform &cvCamFromWorld, double focalPx, int width, int height) {
  // camera point = R (X - eye): R = flip * R_cv, eye = -R_cv^T t_cv.
  const cv::Matx33d R = kFlipYZ * cvCamFromWorld.R;
  // The eye maps to the camera's origin, which the flip leaves in place, so the unflipped pose
  // serves here.
  const cv::Vec3d eye = -(cvCamFromWorld.R.t() * cvCamFromWorld.t);
  double rows[3][3], centre[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rows[i][j] = R(i, j);
    centre[i] = eye[i];
  }
  geometry::Camera c;
  c.pose = geometry::poseFromRows(rows, centre);
  c.pinhole = geometry::centredPinhole(focalPx, width, height);
  return c;
}

RigidTransform cvPoseOf(const geometry::Camera &cam) {
  cv::Matx33d R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R(i, j) = geometry::matGet(cam.pose.camFromWorld, i + 1, j + 1);
  const cv::Vec3d eye(cam.pose.centreWorld.x, cam.pose.centreWorld.y, cam.pose.centreWorld.z);
  RigidTransform p;
  p.R = kFlipYZ * R;
  // Needs p.R already set: this t sends the eye to the origin.
  p.t = -(p.R * eye);
  return p;
}

cv::Matx33d reconstructionCameraMatrix(double focalPx, int width, int height) {
  const CvPixel c = reconstructionPrincipalPoint(width, height);
  return cv::Matx33d(focalPx, 0, c.u, 0, focalPx, c.v, 0, 0, 1);
}

}  // namespace calib
