// The calibration's units: the frame conventions (a pose written through the
// calibration file and projected by the reconstruction's own camera model),
// the chessboard search on rendered photographs, and the rig calibration on
// exact synthetic corner views.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/calib3d.hpp>

#include "calib/calibrate.h"
#include "scan/calibration_file.h"
#include "geometry/camera.h"
#include "calib/chessboard.h"
#include "calib/frames.h"
#include "geometry/matrix.h"
#include "tools/simcalib.h"
#include "tools/simcamera.h"
#include "tests/support.h"
#include "stereomatch/triangulation.h"
#include "scan/turntable.h"
#include "geometry/vector.h"

using Eigen::Vector3d;

namespace {

// The simulator renders the photographs and holds the true cameras.
using tools::BoardPlacement;
using tools::ScanRig;
using tools::ScanSettings;
using tools::boardToWorld;
using tools::handheldBoardPlacements;
using tools::makeRig;
using tools::camFromWorldAt;
using tools::eyeOf;
using tools::projectPoint;
using tools::renderBoardPhotograph;
using tools::simulatedBoard;
using tools::turntableBoardPlacement;

TEST(CalibFrames, PixelConversionAndPrincipalPoint) {
  const calib::CvPixel c = calib::cvFromBuffer({10.25, 0}, 768);
  EXPECT_EQ(c.u, 10.25);
  EXPECT_EQ(c.v, 767);  // buffer row 0 is the picture's bottom row
  const calib::BufferPixel b = calib::bufferFromCv({3, 0}, 768);
  EXPECT_EQ(b.y, 767);
  // (W/2, H/2) in buffer pixels: row 384 from the bottom is row 383 from the top.
  EXPECT_EQ(calib::reconstructionPrincipalPoint(1024, 768).u, 512);
  EXPECT_EQ(calib::reconstructionPrincipalPoint(1024, 768).v, 383);
  EXPECT_EQ(calib::reconstructionPrincipalPoint(1023, 767).u, 511);
  EXPECT_EQ(calib::reconstructionPrincipalPoint(1023, 767).v, 383);
}

// An OpenCV camera pose and board pose, written through the 34-number file
// and read back: OpenCV's projection (converted to buffer pixels) must agree
// with the simulator's projectPoint of the file's camera, and two such
// cameras' pixels must triangulate, with the reconstruction's own code, to
// the world point.
TEST(CalibFrames, PoseThroughTheCalibrationFileProjectsLikeTheReconstruction) {
  tests::TempDir dir;
  // An even height: OpenCV row H - 1 - H/2 is then not H/2, so a slip of the
  // row convention shows as a pixel.
  const int W = 641, H = 480;
  const double f = 700.5;
  calib::RigidTransform cvCamFromWorld[2] = {
      calib::transformFromRvecTvec({0.30, -0.20, 0.05}, {-40, 25, 900}),
      calib::transformFromRvecTvec({0.25, 0.35, -0.10}, {60, -10, 950}),
  };
  std::vector<cv::Point3d> world;
  for (int k = 0; k < 30; ++k)
    world.emplace_back(-150 + 11.0 * k, 80 * std::sin(0.7 * k), 40 * std::cos(0.3 * k));
  geometry::Camera cams[2];
  std::vector<cv::Point2d> projected[2];
  for (int c = 0; c < 2; ++c) {
    const std::string path = dir / ("cam" + std::to_string(c + 1) + ".txt");
    ASSERT_TRUE(scan::writeCalibrationFile(path, calib::cameraFromCvPose(cvCamFromWorld[c], f, W, H)).ok);
    scan::CalibrationValues v;
    ASSERT_EQ(scan::readCalibrationFile(path, &v), scan::CalibrationRead::Ok);
    cams[c] = scan::calibratedCamera(v).camera;
    cv::projectPoints(world, calib::rvecOf(cvCamFromWorld[c].R), cvCamFromWorld[c].t,
                      cv::Mat(calib::reconstructionCameraMatrix(f, W, H)), cv::noArray(), projected[c]);
    for (size_t k = 0; k < world.size(); ++k) {
      const calib::BufferPixel b = calib::bufferFromCv({projected[c][k].x, projected[c][k].y}, H);
      double px, py;
      ASSERT_TRUE(projectPoint(cams[c], Vector3d(world[k].x, world[k].y, world[k].z), px, py));
      EXPECT_NEAR(px, b.x, 2e-3) << "camera " << c + 1 << " point " << k;
      EXPECT_NEAR(py, b.y, 2e-3) << "camera " << c + 1 << " point " << k;
    }
  }
  const geometry::Pinhole &k1 = cams[0].pinhole, &k2 = cams[1].pinhole;
  EXPECT_EQ(k1.width, W);
  EXPECT_EQ(k2.height, H);
  for (size_t k = 0; k < world.size(); ++k) {
    const calib::BufferPixel a = calib::bufferFromCv({projected[0][k].x, projected[0][k].y}, H);
    const calib::BufferPixel b = calib::bufferFromCv({projected[1][k].x, projected[1][k].y}, H);
    const stereomatch::RayIntersection p = stereomatch::intersectRays(k1, cams[0].pose, a, k2, cams[1].pose, b);
    EXPECT_EQ(p.failure, stereomatch::RayFailure::None);
    EXPECT_NEAR(p.pointWorld.x, world[k].x, 0.02) << k;
    EXPECT_NEAR(p.pointWorld.y, world[k].y, 0.02) << k;
    EXPECT_NEAR(p.pointWorld.z, world[k].z, 0.02) << k;
  }
  // And back: the file's camera gives the OpenCV pose it came from.
  const calib::RigidTransform back = calib::cvPoseOf(calib::cameraFromCvPose(cvCamFromWorld[0], f, W, H));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(back.t[i], cvCamFromWorld[0].t[i], 1e-9);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.R(i, j), cvCamFromWorld[0].R(i, j), 1e-12);
  }
}

// ------------------------------------------------------------ the board search

ScanSettings smallRig() {
  ScanSettings st;
  st.width = 512;
  st.height = 384;
  return st;
}

cv::Mat greyOf(const std::vector<unsigned char> &rgb, int W, int H) {
  cv::Mat g(H, W, CV_8UC1);
  for (int r = 0; r < H; ++r)
    for (int x = 0; x < W; ++x) g.at<unsigned char>(r, x) = rgb[(size_t(H - 1 - r) * W + x) * 3];
  return g;
}

TEST(CalibChessboard, CornersInTheBoardsOwnOrderWhicheverWayUp) {
  const ScanSettings st = smallRig();
  const ScanRig rig = makeRig(st);
  const scan::BoardDescription board = simulatedBoard();
  struct Case {
    const char *name;
    double rollDeg;  // the board turned in its own plane before it is placed
  };
  for (const Case &k : {Case{"upright", 0}, Case{"on its side", 90}, Case{"upside down", 180}, Case{"slanted", -135}}) {
    BoardPlacement p = turntableBoardPlacement(board, 10);
    // Turn about the board's centre, in its plane.
    const Vector3d centre = boardToWorld(p, 4 * board.squareMm, 2.5 * board.squareMm);
    const double a = k.rollDeg * M_PI / 180;
    const Vector3d x = std::cos(a) * p.xAxis + std::sin(a) * p.yAxis,
                   y = -std::sin(a) * p.xAxis + std::cos(a) * p.yAxis;
    p.xAxis = x;
    p.yAxis = y;
    p.origin = centre - (4 * board.squareMm) * x - (2.5 * board.squareMm) * y;
    const geometry::Camera &cam = rig.camera[0];
    const cv::Mat grey = greyOf(renderBoardPhotograph(cam, board, p, st, 1), cam.pinhole.width, cam.pinhole.height);
    const base::Result<calib::BoardView> view = calib::findBoardInGrey(grey, board);
    ASSERT_TRUE(view) << k.name;
    ASSERT_EQ(view.value.corners.size(), size_t(board.cornersAcross * board.cornersDown));
    double worst = 0, sum2 = 0;
    for (int j = 0; j < board.cornersDown; ++j)
      for (int i = 0; i < board.cornersAcross; ++i) {
        double px, py;
        ASSERT_TRUE(projectPoint(cam, boardToWorld(p, i * board.squareMm, j * board.squareMm), px, py));
        const calib::BufferPixel &c = view.value.corners[size_t(j) * board.cornersAcross + i];
        worst = std::max(worst, std::hypot(c.x - px, c.y - py));
        sum2 += (c.x - px) * (c.x - px) + (c.y - py) * (c.y - py);
      }
    // The sharp board is refined on a blurred copy; without it the corners
    // lock toward pixel centres (about 0.08 px RMS here).
    EXPECT_LT(worst, 0.1) << k.name;
    EXPECT_LT(std::sqrt(sum2 / view.value.corners.size()), 0.035) << k.name;
  }
  // A picture without a board.
  const cv::Mat blank(384, 512, CV_8UC1, cv::Scalar(128));
  const base::Result<calib::BoardView> none = calib::findBoardInGrey(blank, board);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.reason(), "board not found");
}

// ------------------------------------------------------------ the rig calibration

// Exact corner views of the simulated rig, by the reconstruction's projection.
calib::BoardView exactView(const geometry::Camera &cam, const scan::BoardDescription &board, const BoardPlacement &p) {
  calib::BoardView v;
  v.width = cam.pinhole.width;
  v.height = cam.pinhole.height;
  for (int j = 0; j < board.cornersDown; ++j)
    for (int i = 0; i < board.cornersAcross; ++i) {
      double px = 0, py = 0;
      projectPoint(cam, boardToWorld(p, i * board.squareMm, j * board.squareMm), px, py);
      v.corners.push_back({px, py});
    }
  return v;
}

struct SyntheticRig {
  ScanRig rig;
  calib::CameraViews views[2];
};

// Turntable photographs at `angles` of a turntable turning by sense * angle
// about world +y (sense -1: clockwise seen from above).
SyntheticRig syntheticRig(int poses, const std::vector<int> &angles, double sense = 1) {
  SyntheticRig s;
  s.rig = makeRig(ScanSettings{});
  const scan::BoardDescription board = simulatedBoard();
  const std::vector<BoardPlacement> held = handheldBoardPlacements(s.rig, board, poses);
  for (int c = 0; c < 2; ++c) {
    s.views[c].width = s.rig.camera[c].pinhole.width;
    s.views[c].height = s.rig.camera[c].pinhole.height;
    for (int k = 0; k < poses; ++k) s.views[c].boards[k + 1] = exactView(s.rig.camera[c], board, held[k]);
    for (int a : angles)
      s.views[c].turntable[a] = exactView(s.rig.camera[c], board, turntableBoardPlacement(board, sense * a));
  }
  return s;
}

double rotationErrorDeg(const geometry::Camera &a, const geometry::Camera &b) {
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += camFromWorldAt(a, i, k) * camFromWorldAt(b, i, k);
  return std::acos(std::min(1.0, 0.5 * (trace - 1))) * 180 / M_PI;
}

TEST(CalibRig, ExactViewsGiveTheTrueCamerasInTheTurntableFrame) {
  struct Case {
    const char *name;
    double sense;
    double axisY;
  };
  for (const Case &k : {Case{"anticlockwise seen from above", 1, 1}, Case{"clockwise", -1, -1}}) {
    const SyntheticRig s = syntheticRig(12, {0, 15, 30, 330, 345}, k.sense);
    const base::Result<calib::RigCalibration> r = calib::calibrateRig(simulatedBoard(), s.views);
    ASSERT_TRUE(r) << k.name << ": " << r.reason();
    for (int c = 0; c < 2; ++c) {
      const geometry::Camera &t = s.rig.camera[c];
      EXPECT_LT(r.value.fit[c].rmsPx, 1e-3) << k.name;
      EXPECT_NEAR(r.value.camera[c].pinhole.focalPx, t.pinhole.focalPx, 1e-3 * 1e-2 * t.pinhole.focalPx) << k.name;
      EXPECT_NEAR(eyeOf(r.value.camera[c]).x(), eyeOf(t).x(), 0.01) << k.name;
      EXPECT_NEAR(eyeOf(r.value.camera[c]).y(), eyeOf(t).y(), 0.01) << k.name;
      EXPECT_NEAR(eyeOf(r.value.camera[c]).z(), eyeOf(t).z(), 0.01) << k.name;
      EXPECT_LT(rotationErrorDeg(r.value.camera[c], t), 1e-3) << k.name;
      EXPECT_EQ(r.value.camera[c].pinhole.width, t.pinhole.width);
    }
    EXPECT_EQ(r.value.turntable.axisWorld[1], k.axisY) << k.name;
    EXPECT_EQ(r.value.turntable.pointWorld[1], 0);
    // Measured about the file's axis, so in the file's sense either way.
    EXPECT_NEAR(r.value.measuredAngleDeg.at(15), 15, 1e-3) << k.name;
    EXPECT_NEAR(r.value.measuredAngleDeg.at(330), -30, 1e-3) << k.name;
    EXPECT_LT(r.value.axisRmsPx, 1e-3);
    EXPECT_NEAR(r.value.baselineMm, std::sqrt(400.0 * 400 + 30 * 30 + 10 * 10), 0.01);
  }
}

// A lens with radial distortion k1 (in normalised image coordinates about the
// centre): without a lens model the fit is worse and the free model says so.
void distort(calib::CameraViews &v, double focalPx, double k1) {
  const double cx = v.width / 2, cy = v.height / 2;
  auto bend = [&](calib::BoardView &view) {
    for (calib::BufferPixel &p : view.corners) {
      const double x = (p.x - cx) / focalPx, y = (p.y - cy) / focalPx, s = 1 + k1 * (x * x + y * y);
      p.x = cx + focalPx * x * s;
      p.y = cy + focalPx * y * s;
    }
  };
  for (auto &kv : v.boards) bend(kv.second);
  for (auto &kv : v.turntable) bend(kv.second);
}

TEST(CalibRig, ALensWithDistortionIsNamed) {
  struct Case {
    const char *name;
    double k1;
    bool fails;  // above the 1 px limit
  };
  for (const Case &k : {Case{"slight barrel", -0.05, false}, Case{"strong barrel", -0.5, true}}) {
    SyntheticRig s = syntheticRig(12, {0, 15, 30});
    for (int c = 0; c < 2; ++c) distort(s.views[c], s.rig.camera[c].pinhole.focalPx, k.k1);
    calib::CalibrationOptions pinholeOnly;
    pinholeOnly.lensModel = calib::LensModel::None;
    const base::Result<calib::RigCalibration> r = calib::calibrateRig(simulatedBoard(), s.views, pinholeOnly);
    if (k.fails) {
      ASSERT_FALSE(r) << k.name;
      EXPECT_EQ(r.reason().rfind("camera 1: reprojection RMS ", 0), 0u) << r.reason();
      EXPECT_NE(r.reason().find("px is above the limit 1.000 px (a free principal point with lens distortion fits "
                                "with RMS "), std::string::npos) << r.reason();
      continue;
    }
    ASSERT_TRUE(r) << k.name << ": " << r.reason();
    for (int c = 0; c < 2; ++c) {
      const calib::CameraFit &f = r.value.fit[c];
      EXPECT_TRUE(f.free.fitsMuchBetter) << k.name << " rms " << f.rmsPx << " free " << f.free.rmsPx;
      EXPECT_NEAR(f.free.k1, k.k1, 0.2 * std::fabs(k.k1)) << k.name;
      EXPECT_NEAR(f.free.principal.x, s.views[c].width / 2, 0.5) << k.name;
      EXPECT_NEAR(f.free.principal.y, s.views[c].height / 2, 0.5) << k.name;
    }
  }
  // Exact views: the free model has nothing to add.
  const SyntheticRig exact = syntheticRig(12, {0, 15, 30});
  const base::Result<calib::RigCalibration> r = calib::calibrateRig(simulatedBoard(), exact.views);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r.value.fit[0].free.fitsMuchBetter);
}

// The board turned half about its own normal, its centre kept: the corner
// order found in the photograph then runs the other way up the picture.
BoardPlacement turnedHalf(const scan::BoardDescription &board, const BoardPlacement &p) {
  const double halfX = 0.5 * (board.cornersAcross - 1) * board.squareMm,
               halfY = 0.5 * (board.cornersDown - 1) * board.squareMm;
  const Vector3d centre = p.origin + halfX * p.xAxis + halfY * p.yAxis;
  BoardPlacement q = p;
  q.xAxis = -1.0 * p.xAxis;
  q.yAxis = -1.0 * p.yAxis;
  q.origin = centre + halfX * p.xAxis + halfY * p.yAxis;
  return q;
}

// Views through a lens: the lens comes back with the rig, whatever the model
// asked for holds, and on boards held either way up the free principal point
// lands on the image centre of the calibration file's convention (OpenCV row
// H - 1 - H/2, which a slip of one row in the frames would miss by a pixel).
TEST(CalibRig, ALensIsFittedWithTheRig) {
  struct Case {
    const char *name;
    double lens[5];
    calib::LensModel model;
    bool freePrincipalPoint;
  };
  const Case cases[] = {
      {"moderate barrel, k1 k2", {-0.12, 0.05, 0, 0, 0}, calib::LensModel::K1K2, false},
      {"strong barrel, k1 k2", {-0.25, 0.1, 0, 0, 0}, calib::LensModel::K1K2, false},
      {"tangential and k3, full model", {-0.2, 0.08, 0.001, -0.0015, 0.01}, calib::LensModel::K1K2P1P2K3, false},
      {"free principal point", {-0.12, 0.05, 0, 0, 0}, calib::LensModel::K1K2, true},
  };
  for (const Case &k : cases) {
    ScanSettings settings;
    for (int i = 0; i < 5; ++i) settings.lens[i] = k.lens[i];
    SyntheticRig s;
    s.rig = makeRig(settings);
    const scan::BoardDescription board = simulatedBoard();
    const std::vector<BoardPlacement> held = handheldBoardPlacements(s.rig, board, 12);
    for (int c = 0; c < 2; ++c) {
      s.views[c].width = s.rig.camera[c].pinhole.width;
      s.views[c].height = s.rig.camera[c].pinhole.height;
      for (int p = 0; p < 12; ++p)
        s.views[c].boards[p + 1] = exactView(s.rig.camera[c], board, p % 2 ? turnedHalf(board, held[p]) : held[p]);
      for (int a : {0, 15, 30, 330, 345})
        s.views[c].turntable[a] = exactView(s.rig.camera[c], board, turntableBoardPlacement(board, a));
    }
    calib::CalibrationOptions options;
    options.lensModel = k.model;
    options.freePrincipalPoint = k.freePrincipalPoint;
    const base::Result<calib::RigCalibration> r = calib::calibrateRig(board, s.views, options);
    ASSERT_TRUE(r) << k.name << ": " << r.reason();
    for (int c = 0; c < 2; ++c) {
      const geometry::Camera &t = s.rig.camera[c];
      const calib::CameraFit &f = r.value.fit[c];
      EXPECT_LT(f.rmsPx, 2e-3) << k.name;
      EXPECT_LT(geometry::lensDifferencePx(f.lens, t.lens, t.pinhole), 0.01) << k.name;
      EXPECT_NEAR(f.lens.cu, 512, 0.01) << k.name;
      EXPECT_NEAR(f.lens.cv, 383, 0.01) << k.name;
      if (k.model == calib::LensModel::K1K2) {
        EXPECT_EQ(f.lens.p1, 0) << k.name;
        EXPECT_EQ(f.lens.k3, 0) << k.name;
      }
      EXPECT_NEAR(r.value.camera[c].pinhole.focalPx, t.pinhole.focalPx, 1e-4 * t.pinhole.focalPx) << k.name;
      EXPECT_NEAR(eyeOf(r.value.camera[c]).x(), eyeOf(t).x(), 0.05) << k.name;
      EXPECT_NEAR(eyeOf(r.value.camera[c]).z(), eyeOf(t).z(), 0.05) << k.name;
      EXPECT_LT(rotationErrorDeg(r.value.camera[c], t), 5e-3) << k.name;
    }
    EXPECT_LT(r.value.stereoRmsPx, 2e-3) << k.name;
    EXPECT_LT(r.value.axisRmsPx, 2e-3) << k.name;
  }
}

TEST(CalibRig, RefusesTooFewViewsAndAContradictedAngle) {
  struct Case {
    const char *name;
    int poses;
    std::vector<int> angles;
    std::function<void(SyntheticRig &)> spoil;
    const char *reason;
  };
  const Case cases[] = {
      {"five poses", 5, {0, 15, 30}, nullptr,
       "camera 1: the board was found in 5 pose photographs, at least 6 are needed"},
      {"one shared pose", 11, {0, 15, 30},
       [](SyntheticRig &s) {
         for (int p = 1; p <= 5; ++p) s.views[1].boards.erase(p);
         for (int p = 7; p <= 11; ++p) s.views[0].boards.erase(p);
       },
       "both cameras found the board in 1 pose photographs, at least 6 are needed"},
      {"two angles", 8, {0, 30}, nullptr, "the standing board was found at 2 turntable angles, at least 3 are needed"},
      {"a misnamed angle", 8, {0, 15, 30},
       [](SyntheticRig &s) {
         for (int c = 0; c < 2; ++c) {
           s.views[c].turntable[20] = s.views[c].turntable[15];
           s.views[c].turntable.erase(15);
         }
       },
       nullptr},
  };
  for (const Case &k : cases) {
    SyntheticRig s = syntheticRig(k.poses, k.angles);
    if (k.spoil) k.spoil(s);
    const base::Result<calib::RigCalibration> r = calib::calibrateRig(simulatedBoard(), s.views);
    ASSERT_FALSE(r) << k.name;
    if (k.reason) EXPECT_EQ(r.reason(), k.reason) << k.name;
    else EXPECT_TRUE(r.reason().rfind("turntable angle ", 0) == 0 &&
                     r.reason().find(": the standing board is turned by") != std::string::npos)
        << r.reason();
  }
}

// The options' check holds the settings with a number flag to the flags'
// ranges, in the flags' words; the defaults and an unstated baseline pass.
TEST(CalibOptions, CheckNamesTheSettingOutsideItsRange) {
  EXPECT_TRUE(calib::CalibrationOptions{}.check());
  enum class Setting { MaxRms, Baseline };
  const struct {
    Setting setting;
    double value;
    const char *reason;  // empty: accepted
  } rows[] = {
      {Setting::MaxRms, 1e-6, ""},
      {Setting::MaxRms, 0, "--max-rms: expected a distance in pixels at least 1e-6 and at most 1e6, got 0"},
      {Setting::MaxRms, NAN, "--max-rms: expected a distance in pixels at least 1e-6 and at most 1e6, got nan"},
      {Setting::Baseline, 0, ""},
      {Setting::Baseline, 400, ""},
      {Setting::Baseline, 0.5, "--baseline: expected a distance in mm at least 1 and at most 100000, got 0.5"},
      {Setting::Baseline, 2e5, "--baseline: expected a distance in mm at least 1 and at most 100000, got 200000"},
  };
  for (const auto &row : rows) {
    calib::CalibrationOptions o;
    (row.setting == Setting::MaxRms ? o.maxRmsPx : o.statedBaselineMm) = row.value;
    const base::Status s = o.check();
    EXPECT_EQ(s.ok, std::string(row.reason).empty()) << row.reason;
    EXPECT_EQ(s.reason, row.reason);
  }
}

}  // namespace
