// The rig's calibration from chessboard views: both cameras' focal lengths,
// their poses, and the turntable axis, in the turntable's world frame:
//   y  along the turntable axis, pointing up the standing board (from its
//      bottom edge toward its top);
//   origin where the axis meets the turntable top (the plane of the standing
//      board's bottom edge);
//   z  the standing board's facing direction at turntable angle 0, made
//      perpendicular to the axis;  x = y cross z.
// The camera model is the reconstruction's (calibration_file.h): one focal
// length, the principal point at the integer half sizes, and in front of it
// the lens (lens.h, lens_file.h) fitted with the focal length and the board
// poses: the cameras' poses and the turntable come from the corners seen
// through the ideal pinhole, the lens undone.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scan/board_file.h"
#include "scan/calibration_file.h"
#include "calib/chessboard.h"
#include "calib/frames.h"
#include "base/number_range.h"
#include "base/status.h"
#include "scan/turntable.h"
#include "geometry/lens.h"

namespace calib {

// Which lens coefficients are fitted (the others stay zero).
enum class LensModel { None, K1, K1K2, K1K2K3, K1K2P1P2, K1K2P1P2K3 };
// "none", "k1", "k1k2", "k1k2k3", "k1k2p1p2", "k1k2p1p2k3": the flag's words.
const char *lensModelName(LensModel m);
constexpr LensModel kLensModels[] = {LensModel::None,   LensModel::K1,       LensModel::K1K2,
                                     LensModel::K1K2K3, LensModel::K1K2P1P2, LensModel::K1K2P1P2K3};

struct CalibrationOptions {
  LensModel lensModel = LensModel::K1K2;
  // The lens's principal point fitted too (else the image centre of the
  // calibration file's pinhole).
  bool freePrincipalPoint = false;
  int minBoardPoses = 6;        // per camera, and seen by both cameras
  int minTurntableAngles = 3;   // angles where at least one camera saw the board
  double maxRmsPx = 1.0;        // reprojection RMS limit of every fit
  // The free model (principal point, k1, k2) is reported as fitting much
  // better when its RMS is below this share of the fixed model's and at
  // least minFreeGainPx lower.
  double freeModelShare = 0.67;
  double minFreeGainPx = 0.05;
  double maxAngleMismatchDeg = 1.0;  // measured against named turntable angle
  // The distance between the camera centres as the user measured it (0: not
  // stated); the fit is refused when it differs by more than maxBaselineShare.
  double statedBaselineMm = 0;
  double maxBaselineShare = 0.03;
  double maxUpToAxisDeg = 45;        // the standing board's up from the turntable axis

  // Whether the settings with a number flag lie in their ranges
  // (kMaxRmsSetting, kBaselineSetting; a baseline of 0 is not stated); the
  // failure names the flag, its range and the value.
  base::Status check() const;
};

// maxRmsPx as --max-rms takes it.
inline const base::NumberSetting kMaxRmsSetting{"--max-rms", "a distance in pixels", {1e-6, 1e6, true, true}};
// statedBaselineMm as --baseline takes it (0 in the options: not stated).
inline const base::NumberSetting kBaselineSetting{"--baseline", "a distance in mm", {1, 1e5, true, true}};

// What the photographs gave.  Views of one camera must share one size.
struct CameraViews {
  int width = 0, height = 0;
  std::map<int, BoardView> boards;     // by pose number
  std::map<int, BoardView> turntable;  // by turntable angle, degrees
};

// The free model's fit of one camera (OpenCV calibrateCamera with the
// principal point, k1 and k2 free), for the warning.
struct FreeModelFit {
  double rmsPx = 0, focalPx = 0;
  BufferPixel principal;
  double k1 = 0, k2 = 0;
  bool fitsMuchBetter = false;
};

// "a free principal point with lens distortion fits with RMS ... px:
// principal point X Y, k1 .., k2 ..; ... undistort the photographs first".
std::string freeModelNote(const FreeModelFit &fit);

struct CameraFit {
  int poses = 0;
  double rmsPx = 0, focalPx = 0;
  geometry::Lens lens;  // the fitted lens (no distortion with LensModel::None)
  FreeModelFit free;
};

struct RigCalibration {
  geometry::Camera camera[2];  // no lens: the fitted lenses are fit[c].lens
  scan::Turntable turntable;  // (0 0 0, 0 +-1 0): -1 when the turntable turns clockwise seen from above
  CameraFit fit[2];
  int stereoPoses = 0;
  double stereoRmsPx = 0, baselineMm = 0, opticalAxesAngleDeg = 0;
  int turntableAngles = 0;
  double axisRmsPx = 0;  // reprojection RMS of the turntable model over every turntable view
  double axisRmsMm = 0;  // RMS distance of each view's board corners (its own pose) from the model's
  std::map<int, double> measuredAngleDeg;  // the board's turn at each angle, as measured
};

// Calibrates the rig from the views of camera 1 and 2.  Failures, in words
// for the user: too few board poses (per camera or shared), too few turntable
// angles, a fit above the RMS limit (with freeModelNote when the free model
// fits much better), a turntable angle that the board's turn contradicts, a
// degenerate turn, a standing board whose up lies across the axis (board.txt
// with across and down swapped).
base::Result<RigCalibration> calibrateRig(const scan::BoardDescription &board, const CameraViews views[2],
                                          const CalibrationOptions &options = {});

// Board corner (i, j) in the board's frame, mm.
cv::Point3f boardCorner(const scan::BoardDescription &board, int i, int j);

}  // namespace calib
