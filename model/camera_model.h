// The reconstruction's pinhole camera, for projecting model points back into
// the photographs and the stripe-code images.
//
// camera point = camFromWorld (X - eye); the camera looks along its -z axis,
// x to the right, y up.  A camera point (x, y, z) with z < 0 lands on the
// pixel  u = cx + f x / -z,  v = cy + f y / -z,  where (cx, cy) = (width / 2,
// height / 2) in integer arithmetic and v counts buffer rows from the BOTTOM
// row (row 0) up, as the image buffers store them.
#pragma once

#include <Eigen/Core>

#include "scan/calibration_file.h"
#include "scan/turntable.h"

namespace model {

struct PinholeCamera {
  Eigen::Matrix3d camFromWorld = Eigen::Matrix3d::Identity();
  Eigen::Vector3d eyeWorld = Eigen::Vector3d::Zero();
  double focalPx = 1;
  int width = 0, height = 0;
};

// The camera as the reconstruction reads it from its file: the rotation of
// values 17-32 (double), the centre and focal length of values 13-16.
PinholeCamera cameraFromCalibration(const scan::CalibrationValues &values);

// A pixel position: u = column, v = buffer row (0 = bottom), and the depth
// along the viewing direction (mm, > 0 in front of the camera).
struct PixelHit {
  double u = 0, v = 0, depthMm = 0;
};

// Projects a point given in the camera's world frame.  False when the point
// is not in front of the camera (depth <= 0); *hit is then unspecified.
bool projectToPixel(const PinholeCamera &camera, const Eigen::Vector3d &pointWorld, PixelHit *hit);

// The camera of rotation `angleDeg` expressed in the pose of rotation 000:
// projecting a rotation-000-pose point with it gives the pixel where the
// camera saw that surface point at that rotation (the turntable's turn folded
// into the camera's pose).
PinholeCamera cameraInRotationZeroPose(const scan::Turntable &turntable, double angleDeg,
                                       const PinholeCamera &camera);

}  // namespace model
