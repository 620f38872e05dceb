// The reconstruction's camera (geometry::Camera) seen from the model's Eigen
// arithmetic, for projecting model points back into the photographs and the
// stripe-code images.
//
// camera point = camFromWorld (X - centre); the camera looks along its -z
// axis, x to the right, y up.  A camera point (x, y, z) with z < 0 lands on
// the pixel  u = cx + f x / -z,  v = cy + f y / -z,  (cx, cy) the pinhole's
// principal point, v counting buffer rows from the BOTTOM row (row 0) up, as
// the image buffers store them.
#pragma once

#include <Eigen/Core>

#include "geometry/camera.h"
#include "scan/turntable.h"

namespace model {

// The pose's rotation and centre in Eigen's terms, and the pose of a rotation
// and a centre (the rotation in the upper-left block of the identity).
Eigen::Matrix3d camFromWorldOf(const geometry::Pose &pose);
Eigen::Vector3d centreWorldOf(const geometry::Pose &pose);
geometry::Pose poseOf(const Eigen::Matrix3d &camFromWorld, const Eigen::Vector3d &centreWorld);

// A pixel position: u = column, v = buffer row (0 = bottom), and the depth
// along the viewing direction (mm, > 0 in front of the camera).
struct PixelHit {
  double u = 0, v = 0, depthMm = 0;
};

// Projects a point given in the camera's world frame onto its pinhole (the
// lens is not applied).  False when the point is not in front of the camera
// (depth <= 0); *hit is then unspecified.
bool projectToPixel(const geometry::Camera &camera, const Eigen::Vector3d &pointWorld, PixelHit *hit);

// The camera of rotation `angleDeg` expressed in the pose of rotation 000:
// projecting a rotation-000-pose point with it gives the pixel where the
// camera saw that surface point at that rotation (the turntable's turn folded
// into the camera's pose).
geometry::Camera cameraInRotationZeroPose(const scan::Turntable &turntable, double angleDeg,
                                          const geometry::Camera &camera);

}  // namespace model
