// The two camera conventions that meet in the calibration, and the one
// conversion between each pair of them.
//
// This system (calibration_file.h): buffer pixel (x, y) is (column, buffer
// row) with row 0 at the BOTTOM of the picture and pixel centres on integers;
// the camera looks along its own -z axis, x right, y up; a camera-frame point
// P projects to x = W/2 + f Px / -Pz, y = H/2 + f Py / -Pz (integer halves).
//
// OpenCV (calib3d): image point (u, v) is (column, row from the TOP), pixel
// centres on integers; the camera looks along +z, x right, y down; a
// camera-frame point projects to u = cu + f X / Z, v = cv + f Y / Z.
//
// So a buffer pixel (x, y) is the OpenCV point (x, H - 1 - y), an OpenCV
// camera point is diag(1, -1, -1) times this system's, and the
// reconstruction's principal point is the OpenCV point (W/2, H - 1 - H/2).
#pragma once

#include <opencv2/core.hpp>

#include "geometry/camera.h"

namespace calib {

// (column, buffer row), row 0 at the bottom: the reconstruction's own type.
using geometry::BufferPixel;
// (column, row from the top): OpenCV's image point.
struct CvPixel {
  double u = 0, v = 0;
};

CvPixel cvFromBuffer(BufferPixel p, int height);
BufferPixel bufferFromCv(CvPixel p, int height);

// The reconstruction's principal point (W/2, H/2 in integer arithmetic, buffer
// pixels) as an OpenCV image point.
CvPixel reconstructionPrincipalPoint(int width, int height);

// A rigid transform between two of OpenCV's frames (board, OpenCV cameras,
// world): to = R * from + t (mm), in calib3d's terms.  Named by direction
// where it is held: camFromBoard, cam2FromCam1, ...  A camera as this system
// holds it is a geometry::Camera (cameraFromCvPose below).
struct RigidTransform {
  cv::Matx33d R = cv::Matx33d::eye();
  cv::Vec3d t = cv::Vec3d(0, 0, 0);
};
RigidTransform compose(const RigidTransform &aFromB, const RigidTransform &bFromC);  // aFromC
RigidTransform inverse(const RigidTransform &aFromB);                                // bFromA
cv::Vec3d apply(const RigidTransform &aFromB, const cv::Vec3d &pointB);
// The transform of OpenCV's rotation vector (Rodrigues) and translation, and
// the rotation vector of a rotation.
RigidTransform transformFromRvecTvec(const cv::Vec3d &rvec, const cv::Vec3d &tvec);
cv::Vec3d rvecOf(const cv::Matx33d &R);
// Rotation by angleDeg about the unit axis (right-hand rule).
cv::Matx33d rotationAbout(const cv::Vec3d &unitAxis, double angleDeg);

// This system's camera for an OpenCV camera pose (OpenCV camera frame from
// world) with focal length focalPx and the picture size: the principal point
// at the integer half of the size, no lens.
geometry::Camera cameraFromCvPose(const RigidTransform &cvCamFromWorld, double focalPx, int width, int height);
// The inverse: the OpenCV camera pose of this system's camera.
RigidTransform cvPoseOf(const geometry::Camera &cam);

// The OpenCV camera matrix of the reconstruction's model: focal length f on
// both axes, principal point reconstructionPrincipalPoint.
cv::Matx33d reconstructionCameraMatrix(double focalPx, int width, int height);

}  // namespace calib
