// The calibration errors: a calibration moved by known amounts against the
// true one, and unreadable files named.
#include <gtest/gtest.h>

#include <cmath>

#include "scan/calibration_file.h"
#include "tools/calibreport.h"
#include "scan/layout.h"
#include "tools/scansim.h"
#include "tests/support.h"
#include "scan/turntable.h"
#include "scan/lens_file.h"

using Eigen::Vector3d;

using tests::makeDirs;
using tests::TempDir;
using tests::writeFile;

namespace tools {

namespace {

// Turns the whole world by deg about world y and shifts it by dy: camera
// poses and the turntable move together, so the cameras' centres and
// rotations change while the axis stays where it stands relative to camera 1.
void moveWorld(geometry::Camera &c, double deg, double dy) {
  const double a = deg * M_PI / 180, co = std::cos(a), si = std::sin(a);
  // New world point X' = Ry X + (0, dy, 0): R' = R Ry^T, eye' = Ry eye + dy.
  const double Ry[3][3] = {{co, 0, si}, {0, 1, 0}, {-si, 0, co}};
  const Vector3d e = eyeOf(c);
  const double was[3] = {e.x(), e.y(), e.z()};
  double R[3][3], eye[3];
  for (int i = 0; i < 3; ++i) {
    eye[i] = Ry[i][0] * was[0] + Ry[i][1] * was[1] + Ry[i][2] * was[2] + (i == 1 ? dy : 0);
    for (int j = 0; j < 3; ++j)
      R[i][j] = camFromWorldAt(c, i, 0) * Ry[j][0] + camFromWorldAt(c, i, 1) * Ry[j][1] +
                camFromWorldAt(c, i, 2) * Ry[j][2];
  }
  c.pose = geometry::poseFromRows(R, eye);
}

TEST(ToolsCalibrationErrors, KnownOffsetsAndUnreadableFiles) {
  TempDir dir;
  makeDirs(dir / "truth");
  makeDirs(dir / "used");
  const ScanRig rig = makeRig(ScanSettings{});
  geometry::Camera cams[2] = {rig.camera[0], rig.camera[1]};
  for (int c = 0; c < 2; ++c)
    ASSERT_TRUE(scan::writeCalibrationFile(dir / ("truth/" + scan::calibrationName(c + 1)), cams[c]).ok);
  ASSERT_TRUE(scan::writeTurntableFile(dir / "truth/turntable.txt", scan::Turntable{}).ok);

  // Camera 2 off by 0.1 % in focal length and 2 mm along x; the turntable
  // file's axis tilted by 0.5 degrees about x and its point 3 mm along z.
  geometry::Camera moved = cams[1];
  moved.pinhole.focalPx *= 1.001;
  moved.pose.centreWorld.x += 2;
  ASSERT_TRUE(scan::writeCalibrationFile(dir / "used/cam1.txt", cams[0]).ok);
  ASSERT_TRUE(scan::writeCalibrationFile(dir / "used/cam2.txt", moved).ok);
  scan::Turntable tilted;
  tilted.axisWorld[1] = std::cos(0.5 * M_PI / 180);
  tilted.axisWorld[2] = std::sin(0.5 * M_PI / 180);
  tilted.pointWorld[2] = 3;
  ASSERT_TRUE(scan::writeTurntableFile(dir / "used/turntable.txt", tilted).ok);
  CalibrationErrors e;
  std::string why;
  ASSERT_TRUE(compareCalibration(dir / "used", dir / "truth", e, why)) << why;
  EXPECT_EQ(why, "");
  EXPECT_NEAR(e.focalPct[0], 0, 1e-6);
  EXPECT_NEAR(e.focalPct[1], 0.1, 1e-5);
  EXPECT_NEAR(e.centreMm[0], 0, 1e-4);
  EXPECT_NEAR(e.centreMm[1], 2, 1e-4);
  EXPECT_NEAR(e.rotationDeg[1], 0, 1e-4);
  EXPECT_NEAR(e.axisDirectionDeg, 0.5, 1e-4);
  EXPECT_NEAR(e.axisPointMm, 3, 1e-4);
  EXPECT_FALSE(e.lensCompared);  // no lens files on either side
  EXPECT_EQ(formatCalibrationErrors(e).find("lens"), std::string::npos);

  // A true lens and a used one off by a quarter pixel in its principal point
  // for camera 1; camera 2's true lens against none.
  const geometry::Pinhole pinhole1 = cams[0].pinhole;
  geometry::Lens lens = geometry::idealLens(pinhole1);
  lens.k1 = -0.12;
  lens.k2 = 0.05;
  ASSERT_TRUE(scan::writeLensFile(dir / "truth/lens1.txt", lens).ok);
  ASSERT_TRUE(scan::writeLensFile(dir / "truth/lens2.txt", lens).ok);
  geometry::Lens shifted = lens;
  shifted.cu += 0.25;
  ASSERT_TRUE(scan::writeLensFile(dir / "used/lens1.txt", shifted).ok);
  ASSERT_TRUE(compareCalibration(dir / "used", dir / "truth", e, why)) << why;
  EXPECT_TRUE(e.lensCompared);
  EXPECT_NEAR(e.lensPx[0], 0.25, 1e-9);
  EXPECT_NEAR(e.lensPx[1], geometry::lensDifferencePx(geometry::idealLens(pinhole1), lens, pinhole1), 1e-6);
  EXPECT_GT(e.lensPx[1], 10);  // k1 = -0.12 moves the corners by pixels
  EXPECT_NE(formatCalibrationErrors(e).find("lens error: camera 1 0.2500 px, camera 2 "), std::string::npos);
  for (const char *name : {"used/lens1.txt", "truth/lens1.txt", "truth/lens2.txt"}) std::remove((dir / name).c_str());

  // The whole used world turned by 10 degrees and lifted by 50 mm, the
  // turntable with it: the cameras move in that frame, the axis does not
  // move relative to the cameras.
  geometry::Camera turned[2] = {cams[0], cams[1]};
  for (auto &c : turned) moveWorld(c, 10, 50);
  ASSERT_TRUE(scan::writeCalibrationFile(dir / "used/cam1.txt", turned[0]).ok);
  ASSERT_TRUE(scan::writeCalibrationFile(dir / "used/cam2.txt", turned[1]).ok);
  scan::Turntable lifted;
  lifted.pointWorld[1] = 50;
  ASSERT_TRUE(scan::writeTurntableFile(dir / "used/turntable.txt", lifted).ok);
  ASSERT_TRUE(compareCalibration(dir / "used", dir / "truth", e, why)) << why;
  EXPECT_NEAR(e.rotationDeg[0], 10, 1e-4);
  EXPECT_GT(e.centreMm[0], 50);
  EXPECT_NEAR(e.axisDirectionDeg, 0, 1e-4);
  EXPECT_NEAR(e.axisPointMm, 0, 1e-3);

  std::remove((dir / "used/turntable.txt").c_str());
  writeFile(dir / "used/cam2.txt", "1 2 3\n");
  EXPECT_FALSE(compareCalibration(dir / "used", dir / "truth", e, why));
  EXPECT_NE(why.find("unreadable calibration file " + dir / "used/cam2.txt" + "\n"), std::string::npos) << why;
  EXPECT_NE(why.find("unreadable turntable file " + dir / "used/turntable.txt" + ": not found\n"), std::string::npos)
      << why;
}

}  // namespace

}  // namespace tools
