// The turntable undone: a known point turned with the turntable and brought
// back, the camera moved into the pose of rotation 000, and the simulator's
// own turn sense (its truth points of rotation 030 brought back land on the
// truth surface of rotation 000).
#include <cmath>

#include <gtest/gtest.h>

#include "model/camera_model.h"
#include "model/merge.h"
#include "scan/turntable.h"

namespace {
using namespace model;

const scan::Turntable kVertical{{10, 0, -20}, {0, 2, 0}};  // axis x = 10, z = -20, along +y

TEST(ModelMerge, QuarterTurnIsAnticlockwiseSeenFromTheAxisTip) {
  // At rotation 090 the object stands turned +90 degrees about +y: a point
  // of the object that was at c + (1, 0, 0) is now at c + (0, 0, -1).  The
  // merge must bring it back to c + (1, 0, 0), and a wrong sense would give
  // c + (-1, 0, 0).
  const std::vector<Eigen::Vector3d> seen = {{10, 5, -21}};
  const Eigen::Vector3d back = toRotationZero(kVertical, 90, seen)[0];
  EXPECT_NEAR(back.x(), 11, 1e-12);
  EXPECT_NEAR(back.y(), 5, 1e-12);
  EXPECT_NEAR(back.z(), -20, 1e-12);
}

TEST(ModelMerge, TurnedAndBroughtBackForEveryRotation) {
  const scan::Turntable tilted{{3, -40, 7}, {0.1, 1, -0.2}};
  const double p0[3] = {120, -30, 45};
  for (int angle = 0; angle < 360; angle += 30) {
    double p[3];
    scan::fromRotationZeroPose(tilted, angle, p0, p);
    const Eigen::Vector3d back = toRotationZero(tilted, angle, {{p[0], p[1], p[2]}})[0];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p0[k], 1e-9) << "angle " << angle;
    // The turn keeps the distance to the axis and the height along it.
    if (angle == 0 || angle == 180) continue;
    EXPECT_GT(std::hypot(p[0] - p0[0], p[2] - p0[2]), 1.0) << "angle " << angle << " did not turn the point";
  }
}

TEST(ModelMerge, CameraInRotationZeroPoseSeesTheTurnedPointWhereTheRealCameraSawIt) {
  PinholeCamera cam;
  cam.eyeWorld = {-200, 250, 1430};
  cam.camFromWorld = Eigen::Matrix3d::Identity();
  cam.focalPx = 900;
  cam.width = 1024;
  cam.height = 768;
  const Eigen::Vector3d p0(30, -10, 60);
  for (int angle : {30, 150, 300}) {
    double p[3];
    scan::fromRotationZeroPose(kVertical, angle, p0.data(), p);
    PixelHit real, moved;
    ASSERT_TRUE(projectToPixel(cam, {p[0], p[1], p[2]}, &real));
    ASSERT_TRUE(projectToPixel(cameraInRotationZeroPose(kVertical, angle, cam), p0, &moved));
    EXPECT_NEAR(moved.u, real.u, 1e-9);
    EXPECT_NEAR(moved.v, real.v, 1e-9);
    EXPECT_NEAR(moved.depthMm, real.depthMm, 1e-9);
  }
}

TEST(ModelCamera, ProjectionFollowsTheReconstructionsModel) {
  // Camera at the origin looking along -z, x right, y up, principal point
  // (width / 2, height / 2) in integers: a 7 x 5 image has it at (3, 2).
  PinholeCamera cam;
  cam.focalPx = 100;
  cam.width = 7;
  cam.height = 5;
  PixelHit hit;
  ASSERT_TRUE(projectToPixel(cam, {1, 2, -50}, &hit));
  EXPECT_DOUBLE_EQ(hit.u, 3 + 2.0);
  EXPECT_DOUBLE_EQ(hit.v, 2 + 4.0);
  EXPECT_DOUBLE_EQ(hit.depthMm, 50);
  EXPECT_FALSE(projectToPixel(cam, {0, 0, 10}, &hit));
  EXPECT_FALSE(projectToPixel(cam, {0, 0, 0}, &hit));
}

}  // namespace
