// Calibration photographs of the simulated rig: a flat chessboard
// (board_file.h) photographed under plain light by both cameras of makeRig,
//   DIR/calib/"Board Camera C Pose PP.bmp"        the board held at poses in front of the rig
//   DIR/calib/"Turntable Camera C Rotacao AAA.bmp" the board standing on the turntable top
//   DIR/calib/board.txt                            the board
// and the rig's true files in DIR/truth/ (cam1.txt, cam2.txt, turntable.txt),
// for comparison with what a calibration recovers.  Noise, blur, ambient
// light, supersampling, seed and threads come from the scan's settings.
#pragma once

#include <string>
#include <vector>

#include "scan/board_file.h"
#include "scan/layout.h"
#include "tools/scansim.h"

namespace tools {

// A placed board: world position of its inner corner (0, 0) and its axes
// (board_file.h's frame: x along a row, y up the board, z out of the printed
// side), unit length, world frame.
struct BoardPlacement {
  Eigen::Vector3d origin = Eigen::Vector3d::Zero(), xAxis = Eigen::Vector3d::Zero();
  Eigen::Vector3d yAxis = Eigen::Vector3d::Zero(), zAxis = Eigen::Vector3d::Zero();
};

// The simulated board: 9 x 6 inner corners of 60 mm, a 30 mm white margin.
scan::BoardDescription simulatedBoard();
constexpr double kBoardMarginMm = 30;

// World point of board point (bx, by) (mm, the board's frame, z = 0).
Eigen::Vector3d boardToWorld(const BoardPlacement &p, double bx, double by);

// The hand-held poses: `count` placements in front of the rig, tilted by 10
// to 40 degrees, each with every inner corner at least 20 pixels inside both
// cameras' pictures.  The same for every seed and noise setting.
std::vector<BoardPlacement> handheldBoardPlacements(const ScanRig &rig, const scan::BoardDescription &board,
                                                    int count);

// Poses of the board for camera `cam` alone, one reaching into each corner
// and to the middle of each edge of its picture (an inner corner within
// kCornerPoseReachPx of the point 20 px inside), every inner corner at least
// 20 pixels inside the picture, tilted by 10 to 40 degrees: what a lens's
// outer terms are fitted on.  Up to 8, the same for every seed.
constexpr double kCornerPoseReachPx = 60;
std::vector<BoardPlacement> cornerBoardPlacements(const geometry::Camera &cam, const scan::BoardDescription &board);

// The board standing on the turntable top, upright, centred on the axis,
// its printed side facing world +z at turntable angle 0, turned by angleDeg
// about the axis as the turntable turns the object.
BoardPlacement turntableBoardPlacement(const scan::BoardDescription &board, double angleDeg);

// The turntable angles photographed: 0, 15, 30, 330, 345.
std::vector<int> calibrationTurntableAngles();

// Renders the board into an 8-bit grey picture (as RGB bytes, buffer row 0 at
// the bottom) of camera `cam`: plain light, anti-aliased with
// settings.edgeSupersample samples per axis on the pixels a square edge
// crosses, then blur, noise (seeded by settings.seed and imageKey) and
// quantisation as in the scan's photographs.
std::vector<unsigned char> renderBoardPhotograph(const geometry::Camera &cam, const scan::BoardDescription &board,
                                                 const BoardPlacement &placement, const ScanSettings &settings,
                                                 unsigned long imageKey);

// Hand-held board poses both cameras photograph: 15 by default, enough for
// the fixed principal point; a free one is fitted within 0.05 px from about
// 40.  At most kMaxSharedBoardPoses, so that the 16 poses of the cameras'
// own through a lens keep within scancalib's pose numbers.
constexpr int kDefaultBoardPoses = 15;
constexpr int kMaxSharedBoardPoses = scan::kMaxBoardPoses - 16;

// Writes DIR/calib (poses board photographs per camera, the turntable
// photographs, board.txt) and the true calibration into DIR/truth.  Progress
// on standard error; false, after a message there, when a file can't be
// written or the poses do not fit in both pictures.
bool simulateCalibration(const std::string &dir, const ScanSettings &settings, const base::Reporter &report,
                         int poses = kDefaultBoardPoses);

}  // namespace tools
