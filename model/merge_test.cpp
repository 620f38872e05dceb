// The turntable undone: a known point turned with the turntable and brought
// back, the camera moved into the pose of rotation 000, and the simulator's
// own turn sense (its truth points of rotation 030 brought back land on the
// truth surface of rotation 000).
#include <cmath>

#include <gtest/gtest.h>

#include "geometry/camera.h"
#include "geometry/lens.h"
#include "model/camera_model.h"
#include "scan/calibration_file.h"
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
  geometry::Camera cam;
  cam.pose = poseOf(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-200, 250, 1430));
  cam.pinhole = geometry::centredPinhole(900, 1024, 768);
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
  geometry::Camera cam;
  cam.pinhole = geometry::centredPinhole(100, 7, 5);
  PixelHit hit;
  ASSERT_TRUE(projectToPixel(cam, {1, 2, -50}, &hit));
  EXPECT_DOUBLE_EQ(hit.u, 3 + 2.0);
  EXPECT_DOUBLE_EQ(hit.v, 2 + 4.0);
  EXPECT_DOUBLE_EQ(hit.depthMm, 50);
  EXPECT_FALSE(projectToPixel(cam, {0, 0, 10}, &hit));
  EXPECT_FALSE(projectToPixel(cam, {0, 0, 0}, &hit));
}


// The camera a calibration file gives, projected in the model's Eigen terms
// and by the geometry library's own projection: the same pixel for points on
// every side of a turned camera (a row and column mixed up in the conversion
// moves them by many pixels).
TEST(ModelCamera, ProjectsTheCalibratedCameraAsTheGeometryLibraryDoes) {
  // A camera turned 25 degrees about an oblique axis, 1200 mm from the origin.
  const geometry::Matrix4 turn = geometry::matRotation(25, 0.3, 1, -0.4);
  scan::CalibrationValues values;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      values.camFromWorldRows[3 * i + j] = float(geometry::matGet(turn, i + 1, j + 1));
      values.matrixRows[4 * i + j] = geometry::matGet(turn, i + 1, j + 1);
    }
  values.matrixRows[15] = 1;
  const float eye[3] = {-150, 320, 1200};
  for (int k = 0; k < 3; ++k) values.eyeWorld[k] = eye[k];
  values.focalPx = 927.5f;
  values.width = 1023;
  values.height = 767;
  const geometry::Camera cam = scan::calibratedCamera(values).camera;
  EXPECT_EQ(cam.pinhole.cx, 511);
  EXPECT_EQ(cam.pinhole.cy, 383);
  EXPECT_FALSE(geometry::hasDistortion(cam.lens));
  struct Row {
    Eigen::Vector3d world;
    bool inFront;
  };
  const Row rows[] = {
      {{0, 0, 0}, true},        {{80, -40, 30}, true},   {{-200, 150, -90}, true},
      {{300, 600, 100}, true},  {{-150, 320, 1500}, false}, {{-150, 320, 1200}, false},
  };
  for (const Row &row : rows) {
    PixelHit hit;
    geometry::BufferPixel p{-1, -1};
    const bool model = projectToPixel(cam, row.world, &hit);
    const bool library = geometry::projectToBuffer(
        cam.pinhole, cam.pose, geometry::vecCreate(row.world.x(), row.world.y(), row.world.z(), 1), &p);
    ASSERT_EQ(model, row.inFront) << row.world.transpose();
    ASSERT_EQ(library, row.inFront) << row.world.transpose();
    if (!row.inFront) continue;
    EXPECT_NEAR(hit.u, p.x, 1e-9) << row.world.transpose();
    EXPECT_NEAR(hit.v, p.y, 1e-9) << row.world.transpose();
  }
  // The Eigen view of the pose and back give the pose's own values.
  const geometry::Pose back = poseOf(camFromWorldOf(cam.pose), centreWorldOf(cam.pose));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back.camFromWorld.m[i], cam.pose.camFromWorld.m[i]) << i;
  EXPECT_EQ(camFromWorldOf(cam.pose)(0, 1), geometry::matGet(turn, 1, 2));
  EXPECT_EQ(centreWorldOf(cam.pose), Eigen::Vector3d(-150, 320, 1200));
}

}  // namespace
