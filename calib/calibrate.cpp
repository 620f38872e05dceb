#include "calib/calibrate.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <opencv2/calib3d.hpp>

#include "base/strformat.h"

namespace calib {

namespace {

using base::strformat;
using Points3 = std::vector<cv::Point3f>;
using Points2 = std::vector<cv::Point2f>;

// The index runs across first, then down: with 9 corners across, corner (2, 1) is element 1 * 9 +
// 2 = 11. OpenCV pairs object and image points by index, so this order has to match that of
// BoardView::corners.
Points3 boardPoints(const scan::BoardDescription &board) {
  Points3 p;
  for (int j = 0; j < board.cornersDown; ++j)
    for (int i = 0; i < board.cornersAcross; ++i) p.push_back(boardCorner(board, i, j));
  return p;
}

Points2 cvPoints(const BoardView &view) {
  Points2 p;
  for (const BufferPixel &b : view.corners) {
    const CvPixel c = cvFromBuffer(b, view.height);
    p.emplace_back(float(c.u), float(c.v));
  }
  return p;
}

// a - b in degrees, brought into (-180, 180].
double angleDifferenceDeg(double a, double b) {
  // fmod keeps the sign of a - b and leaves it inside (-360, 360), so one correction is enough:
  // 350 - 10 gives 340, then -20. Exactly -180 becomes 180, which keeps the range half open.
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

// Plain pinhole projection with no distortion terms, so it may be compared only with corners whose
// lens distortion has been undone. X[2] must not be zero.
cv::Vec2d projectCv(const cv::Matx33d &K, const cv::Vec3d &X) {
  return {K(0, 0) * X[0] / X[2] + K(0, 2), K(1, 1) * X[1] / X[2] + K(1, 2)};
}

}  // namespace

std::string freeModelNote(const FreeModelFit &f) {
  return strformat("a free principal point with lens distortion fits with RMS %.3f px: principal point %.1f %.1f, "
                   "k1 %.4f, k2 %.4f; this system's camera model has neither, so undistort the photographs first",
                   f.rmsPx, f.principal.x, f.principal.y, f.k1, f.k2);
}

const char *lensModelName(LensModel m) {
  switch (m) {
    case LensModel::None: return "none";
    case LensModel::K1: return "k1";
    case LensModel::K1K2: return "k1k2";
    case LensModel::K1K2K3: return "k1k2k3";
    case LensModel::K1K2P1P2: return "k1k2p1p2";
    case LensModel::K1K2P1P2K3: return "k1k2p1p2k3";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new model is missing here.
  return "?";
}

base::Status CalibrationOptions::check() const {
  if (const base::Status s = base::checkSetting(kMaxRmsSetting, maxRmsPx); !s) return s;
  if (statedBaselineMm != 0) return base::checkSetting(kBaselineSetting, statedBaselineMm);
  return base::Status::success();
}

namespace {

// calibrateCamera's flags that keep the coefficients outside the model at zero.
int lensModelFlags(LensModel m) {
  // A FIX_K flag holds a coefficient at its incoming value, so the zeros come from fitCamera
  // passing a zeroed D. Tangential terms are free unless ZERO_TANGENT_DIST is set, which is why
  // the P1P2 models omit it.
  switch (m) {
    case LensModel::None: return cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K1 | cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3;
    case LensModel::K1: return cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3;
    case LensModel::K1K2: return cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3;
    case LensModel::K1K2K3: return cv::CALIB_ZERO_TANGENT_DIST;
    case LensModel::K1K2P1P2: return cv::CALIB_FIX_K3;
    case LensModel::K1K2P1P2K3: return 0;
  }
  return 0;
}

// OpenCV's camera matrix and coefficients of a fitted lens.
cv::Matx33d photoCameraMatrix(double focalPx, const geometry::Lens &l) {
  // cu and cv go in unconverted because fitCamera stores them straight from OpenCV's matrix.
  return cv::Matx33d(focalPx, 0, l.cu, 0, focalPx, l.cv, 0, 0, 1);
}
cv::Mat coefficientsOf(const geometry::Lens &l) {
  // OpenCV's order puts the tangential pair before k3; swapping them would still run but bend the
  // points wrongly.
  return (cv::Mat_<double>(5, 1) << l.k1, l.k2, l.p1, l.p2, l.k3);
}

const cv::TermCriteria kFitCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 300, 1e-14);

// The reconstruction's model fitted to one camera's board views, then the
// free model for comparison.
base::Status fitCamera(int camera, const scan::BoardDescription &board, const CameraViews &views,
                       const CalibrationOptions &options, CameraFit &fit, cv::Matx33d &K) {
  std::vector<Points3> obj;
  std::vector<Points2> img;
  for (const auto &kv : views.boards) {
    obj.push_back(boardPoints(board));
    img.push_back(cvPoints(kv.second));
  }
  fit.poses = int(obj.size());
  // Checked before the OpenCV calls, which do not accept empty point lists.
  if (fit.poses < options.minBoardPoses)
    return base::Status::failure(strformat("camera %d: the board was found in %d pose photographs, at least %d are needed",
                                           camera, fit.poses, options.minBoardPoses));
  const cv::Size size(views.width, views.height);
  const cv::Mat guess = cv::initCameraMatrix2D(obj, img, size, 1.0);
  // One focal length is wanted, so the two estimates are averaged into a single starting value.
  const double f0 = 0.5 * (guess.at<double>(0, 0) + guess.at<double>(1, 1));
  cv::Mat Km(reconstructionCameraMatrix(f0, views.width, views.height));
  cv::Mat D = cv::Mat::zeros(5, 1, CV_64F);
  std::vector<cv::Mat> rvecs, tvecs;
  // The aspect ratio is held at that of the guess, which is 1, so fx and fy stay one number. The
  // principal point is likewise held where the guess matrix puts it, unless it is freed by the
  // options.
  const int fixed = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO |
                    (options.freePrincipalPoint ? 0 : cv::CALIB_FIX_PRINCIPAL_POINT) |
                    lensModelFlags(options.lensModel);
  fit.rmsPx = cv::calibrateCamera(obj, img, size, Km, D, rvecs, tvecs, fixed, kFitCriteria);
  fit.focalPx = Km.at<double>(0, 0);
  fit.lens.k1 = D.at<double>(0);
  fit.lens.k2 = D.at<double>(1);
  fit.lens.p1 = D.at<double>(2);
  fit.lens.p2 = D.at<double>(3);
  fit.lens.k3 = D.at<double>(4);
  fit.lens.cu = Km.at<double>(0, 2);
  fit.lens.cv = Km.at<double>(1, 2);
  fit.lens.width = views.width;
  fit.lens.height = views.height;
  // Every later fit sees the corners through the ideal pinhole.
  K = reconstructionCameraMatrix(fit.focalPx, views.width, views.height);

  // Starts from the first fit's matrix but with zero distortion. The board poses in rvecs and
  // tvecs are overwritten, which is harmless as neither fit's poses are kept.
  cv::Mat Kf = Km.clone(), Df = cv::Mat::zeros(5, 1, CV_64F);
  const int free = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_ZERO_TANGENT_DIST |
                   cv::CALIB_FIX_K3;
  fit.free.rmsPx = cv::calibrateCamera(obj, img, size, Kf, Df, rvecs, tvecs, free, kFitCriteria);
  fit.free.focalPx = Kf.at<double>(0, 0);
  fit.free.principal = bufferFromCv({Kf.at<double>(0, 2), Kf.at<double>(1, 2)}, views.height);
  fit.free.k1 = Df.at<double>(0);
  fit.free.k2 = Df.at<double>(1);
  // The free model has something to say only to a fit without a lens.
  fit.free.fitsMuchBetter = options.lensModel == LensModel::None &&
                            fit.free.rmsPx < options.freeModelShare * fit.rmsPx &&
                            fit.rmsPx - fit.free.rmsPx >= options.minFreeGainPx;
  // Written as a negated <= so that a NaN RMS fails as well.
  if (!(fit.rmsPx <= options.maxRmsPx)) {
    std::string why = strformat("camera %d: reprojection RMS %.3f px is above the limit %.3f px", camera, fit.rmsPx,
                                options.maxRmsPx);
    // With the default options, an RMS of 1.20 px against 0.50 px for the free model qualifies:
    // 0.50 is below 0.67 * 1.20 = 0.804, and the gain of 0.70 exceeds 0.05. The flag alone does
    // not fail a camera; it only extends this message.
    if (fit.free.fitsMuchBetter)
      base::appendf(why, " (%s)", freeModelNote(fit.free).c_str());
    return base::Status::failure(why);
  }
  return base::Status::success();
}

// One photograph of the standing board.
struct TurntableView {
  int camera = 0;
  int angleDeg = 0;    // the turntable angle of its name
  Points2 observed;    // OpenCV image points
  RigidTransform cam1FromBoard;  // from this photograph alone
};

// The turntable model: the board's pose at angle 0 in camera 1's (OpenCV)
// frame, and the axis through `point` along the unit `axis`, camera 1 frame.
struct TurntableModel {
  RigidTransform cam1FromBoardAt0;
  cv::Vec3d axis, point;
};

cv::Vec3d modelCorner(const TurntableModel &m, double angleDeg, const cv::Point3f &b) {
  // The corner is placed for angle 0 first, then turned about the axis by shifting the axis point
  // to the origin, rotating and shifting back.
  const cv::Vec3d at0 = apply(m.cam1FromBoardAt0, cv::Vec3d(b.x, b.y, b.z));
  return m.point + rotationAbout(m.axis, angleDeg) * (at0 - m.point);
}

// Two unit vectors perpendicular to d and to each other.
void perpendiculars(const cv::Vec3d &d, cv::Vec3d &e1, cv::Vec3d &e2) {
  // The helper must not be nearly parallel to d, or the cross product would vanish. For a unit d
  // with |d[0]| of at least 0.9, |d[1]| is at most about 0.44, so the y axis is a sound choice.
  const cv::Vec3d helper = std::fabs(d[0]) < 0.9 ? cv::Vec3d(1, 0, 0) : cv::Vec3d(0, 1, 0);
  e1 = cv::normalize(d.cross(helper));
  // Already of unit length, being the cross product of two perpendicular unit vectors.
  e2 = d.cross(e1);
}

// Least-squares fit of the turntable model to every turntable view of both
// cameras at once (Levenberg-Marquardt on the reprojection error, numeric
// derivatives), from the starting model `m`.
struct TurntableFit {
  const std::vector<TurntableView> *views;
  const Points3 *board;
  cv::Matx33d K[2];
  RigidTransform cam2FromCam1;
  // The starting axis direction and point, with the two directions across it. They stay constant
  // during the fit, since the parameters are offsets from them.
  cv::Vec3d d0, c0, e1, e2;

  TurntableModel model(const cv::Vec<double, 10> &p) const {
    TurntableModel m;
    m.cam1FromBoardAt0 = transformFromRvecTvec(cv::Vec3d(p[0], p[1], p[2]), cv::Vec3d(p[3], p[4], p[5]));
    m.axis = cv::normalize(d0 + p[6] * e1 + p[7] * e2);
    m.point = c0 + p[8] * e1 + p[9] * e2;
    return m;
  }
  void residuals(const cv::Vec<double, 10> &p, std::vector<double> &r) const {
    const TurntableModel m = model(p);
    r.clear();
    for (const TurntableView &v : *views)
      for (size_t k = 0; k < board->size(); ++k) {
        cv::Vec3d X = modelCorner(m, v.angleDeg, (*board)[k]);
        if (v.camera == 1) X = apply(cam2FromCam1, X);
        const cv::Vec2d q = projectCv(K[v.camera], X);
        r.push_back(q[0] - v.observed[k].x);
        r.push_back(q[1] - v.observed[k].y);
      }
  }
  static double sumSquares(const std::vector<double> &r) {
    double s = 0;
    for (double v : r) s += v * v;
    return s;
  }
  cv::Vec<double, 10> solve(cv::Vec<double, 10> p) const {
    const double step[10] = {1e-7, 1e-7, 1e-7, 1e-4, 1e-4, 1e-4, 1e-7, 1e-7, 1e-4, 1e-4};
    std::vector<double> r, rp, rm;
    residuals(p, r);
    double cost = sumSquares(r), lambda = 1e-3;
    for (int iter = 0; iter < 100; ++iter) {
      cv::Mat J(int(r.size()), 10, CV_64F);
      for (int k = 0; k < 10; ++k) {
        cv::Vec<double, 10> a = p, b = p;
        a[k] += step[k];
        b[k] -= step[k];
        residuals(a, rp);
        residuals(b, rm);
        for (size_t i = 0; i < r.size(); ++i) J.at<double>(int(i), k) = (rp[i] - rm[i]) / (2 * step[k]);
      }
      const cv::Mat Jt = J.t();
      const cv::Mat JtJ = Jt * J;
      const cv::Mat g = Jt * cv::Mat(r);
      bool improved = false;
      for (int tries = 0; tries < 20 && !improved; ++tries) {
        cv::Mat A = JtJ.clone();
        for (int k = 0; k < 10; ++k) A.at<double>(k, k) *= 1 + lambda;
        cv::Mat delta;
        cv::solve(A, -g, delta, cv::DECOMP_SVD);
        cv::Vec<double, 10> q = p;
        for (int k = 0; k < 10; ++k) q[k] += delta.at<double>(k);
        residuals(q, rp);
        const double c = sumSquares(rp);
        if (c < cost) {
          const double gain = cost - c;
          p = q;
          r.swap(rp);
          cost = c;
          lambda = std::max(lambda / 10, 1e-12);
          improved = true;
          if (gain < 1e-12 * (1 + cost)) return p;
        } else {
          lambda *= 10;
        }
      }
      if (!improved) break;
    }
    return p;
  }
};

// Camera 2's pose from camera 1's, from the board poses both cameras saw.
struct StereoFit {
  int poses = 0;  // board poses both cameras found
  double rmsPx = 0;
  RigidTransform cam2FromCam1;
};

// Fits the stereo pose through each camera's lens (the raw corners with the
// photograph's camera matrix and coefficients); fails with too few shared
// poses or an RMS above the limit.
base::Result<StereoFit> fitStereo(const scan::BoardDescription &board, const CameraViews views[2],
                                  const CameraFit fit[2], const CalibrationOptions &options) {
  using R = base::Result<StereoFit>;
  StereoFit stereo;
  std::vector<Points3> obj;
  std::vector<Points2> img1, img2;
  for (const auto &kv : views[0].boards) {
    auto other = views[1].boards.find(kv.first);
    if (other == views[1].boards.end()) continue;
    obj.push_back(boardPoints(board));
    img1.push_back(cvPoints(kv.second));
    img2.push_back(cvPoints(other->second));
  }
  stereo.poses = int(obj.size());
  if (stereo.poses < options.minBoardPoses)
    return R::failure(strformat("both cameras found the board in %d pose photographs, at least %d are needed",
                                stereo.poses, options.minBoardPoses));
  cv::Mat K1(photoCameraMatrix(fit[0].focalPx, fit[0].lens)), K2(photoCameraMatrix(fit[1].focalPx, fit[1].lens));
  cv::Mat D1 = coefficientsOf(fit[0].lens), D2 = coefficientsOf(fit[1].lens);
  cv::Mat Rs, Ts, E, F;
  stereo.rmsPx = cv::stereoCalibrate(obj, img1, img2, K1, D1, K2, D2, cv::Size(views[0].width, views[0].height), Rs,
                                     Ts, E, F, cv::CALIB_FIX_INTRINSIC, kFitCriteria);
  if (!(stereo.rmsPx <= options.maxRmsPx))
    return R::failure(strformat("stereo: reprojection RMS %.3f px is above the limit %.3f px", stereo.rmsPx,
                                options.maxRmsPx));
  stereo.cam2FromCam1.R = cv::Matx33d(Rs);
  stereo.cam2FromCam1.t = cv::Vec3d(Ts.at<double>(0), Ts.at<double>(1), Ts.at<double>(2));
  return R::of(stereo);
}

// Every standing-board photograph's own pose, in camera 1's frame, from its
// corners where the ideal pinhole K[c] sees them; a photograph whose pose
// can't be solved is left out.
std::vector<TurntableView> turntableViews(const Points3 &corners, const CameraViews views[2], const CameraFit fit[2],
                                          const cv::Matx33d K[2], const RigidTransform &cam1FromCam2) {
  std::vector<TurntableView> tv;
  for (int c = 0; c < 2; ++c)
    for (const auto &kv : views[c].turntable) {
      TurntableView v;
      v.camera = c;
      v.angleDeg = kv.first;
      const Points2 raw = cvPoints(kv.second);
      cv::undistortPoints(raw, v.observed, photoCameraMatrix(fit[c].focalPx, fit[c].lens), coefficientsOf(fit[c].lens),
                          cv::noArray(), K[c],
                          cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12));
      cv::Vec3d rvec, tvec;
      const cv::Mat D0 = cv::Mat::zeros(5, 1, CV_64F);
      if (!cv::solvePnP(corners, v.observed, cv::Mat(K[c]), D0, rvec, tvec, false, cv::SOLVEPNP_IPPE)) continue;
      cv::solvePnPRefineLM(corners, v.observed, cv::Mat(K[c]), D0, rvec, tvec, kFitCriteria);
      const RigidTransform camFromBoard = transformFromRvecTvec(rvec, tvec);
      v.cam1FromBoard = c == 0 ? camFromBoard : compose(cam1FromCam2, camFromBoard);
      tv.push_back(v);
    }
  return tv;
}

// How many turntable angles the views cover.
int anglesSeen(const std::vector<TurntableView> &tv) {
  std::set<int> angles;
  for (const TurntableView &v : tv) angles.insert(v.angleDeg);
  return int(angles.size());
}

// The turntable model's starting point, camera 1 frame: the axis `d0`, a
// point `c0` on it and the board's pose at angle 0.
struct AxisStart {
  cv::Vec3d d0, c0;
  RigidTransform at0;
};

// The axis along the turn between the two views farthest apart in angle,
// through the point nearest the reference view's board origin, and that
// view's board turned back to angle 0; fails when the board does not turn.
base::Result<AxisStart> startingAxis(const std::vector<TurntableView> &tv) {
  using R = base::Result<AxisStart>;
  size_t ref = 0, far = 0;
  double farDelta = 0;
  for (size_t i = 0; i < tv.size(); ++i)
    for (size_t j = 0; j < tv.size(); ++j) {
      const double d = angleDifferenceDeg(tv[j].angleDeg, tv[i].angleDeg);
      if (d > farDelta) {
        farDelta = d;
        ref = i;
        far = j;
      }
    }
  const cv::Vec3d turn = rvecOf(tv[far].cam1FromBoard.R * tv[ref].cam1FromBoard.R.t());
  const double turnDeg = cv::norm(turn) * 180 / M_PI;
  if (!(farDelta >= 2 && turnDeg >= 1))
    return R::failure("the standing board does not turn between the turntable photographs");
  AxisStart start;
  const cv::Vec3d d0 = turn / cv::norm(turn);
  // For every view the board origin moved as  t_k - c = R_k (t_ref - c).
  const RigidTransform &refPose = tv[ref].cam1FromBoard;
  cv::Mat A = cv::Mat::zeros(int(3 * tv.size() + 1), 3, CV_64F), b = cv::Mat::zeros(A.rows, 1, CV_64F);
  for (size_t k = 0; k < tv.size(); ++k) {
    const cv::Matx33d Rk = rotationAbout(d0, angleDifferenceDeg(tv[k].angleDeg, tv[ref].angleDeg));
    const cv::Matx33d M = cv::Matx33d::eye() - Rk;
    const cv::Vec3d rhs = tv[k].cam1FromBoard.t - Rk * refPose.t;
    for (int r = 0; r < 3; ++r) {
      for (int q = 0; q < 3; ++q) A.at<double>(int(3 * k) + r, q) = M(r, q);
      b.at<double>(int(3 * k) + r) = rhs[r];
    }
  }
  for (int q = 0; q < 3; ++q) A.at<double>(A.rows - 1, q) = d0[q];
  b.at<double>(A.rows - 1) = d0.dot(refPose.t);
  cv::Mat cm;
  cv::solve(A, b, cm, cv::DECOMP_SVD);
  const cv::Vec3d c0(cm.at<double>(0), cm.at<double>(1), cm.at<double>(2));
  const cv::Matx33d back = rotationAbout(d0, -tv[ref].angleDeg);
  start.d0 = d0;
  start.c0 = c0;
  start.at0 = RigidTransform{back * refPose.R, c0 + back * (refPose.t - c0)};
  return R::of(start);
}

struct FittedTurntable {
  TurntableModel model;
  double rmsPx = 0;  // reprojection RMS over every view
};

// The turntable model fitted to every view of both cameras at once from
// `start`.
FittedTurntable fitTurntable(const std::vector<TurntableView> &tv, const Points3 &corners, const cv::Matx33d K[2],
                             const RigidTransform &cam2FromCam1, const AxisStart &start) {
  TurntableFit fit;
  fit.views = &tv;
  fit.board = &corners;
  fit.K[0] = K[0];
  fit.K[1] = K[1];
  fit.cam2FromCam1 = cam2FromCam1;
  fit.d0 = start.d0;
  fit.c0 = start.c0;
  perpendiculars(start.d0, fit.e1, fit.e2);
  cv::Vec<double, 10> p;
  const cv::Vec3d r0 = rvecOf(start.at0.R);
  for (int k = 0; k < 3; ++k) {
    p[k] = r0[k];
    p[3 + k] = start.at0.t[k];
  }
  p = fit.solve(p);
  FittedTurntable fitted;
  fitted.model = fit.model(p);
  std::vector<double> res;
  fit.residuals(p, res);
  fitted.rmsPx = std::sqrt(TurntableFit::sumSquares(res) / (res.size() / 2));
  return fitted;
}

// How the views' own board poses agree with the model.
struct TurntableAgreement {
  double rmsMm = 0;                        // RMS distance of each view's corners from the model's
  std::map<int, double> measuredAngleDeg;  // per angle, the mean turn of its views' boards
};

TurntableAgreement turntableAgreement(const std::vector<TurntableView> &tv, const Points3 &corners,
                                      const TurntableModel &model) {
  TurntableAgreement agreement;
  double mm2 = 0;
  std::map<int, std::vector<double>> measured;
  for (const TurntableView &v : tv) {
    for (const cv::Point3f &q : corners) {
      const cv::Vec3d own = apply(v.cam1FromBoard, cv::Vec3d(q.x, q.y, q.z));
      mm2 += cv::norm(own - modelCorner(model, v.angleDeg, q), cv::NORM_L2SQR);
    }
    // The board's turn from the model's angle-0 pose, about the axis.
    const cv::Vec3d r = rvecOf(v.cam1FromBoard.R * model.cam1FromBoardAt0.R.t());
    measured[v.angleDeg].push_back(r.dot(model.axis) * 180 / M_PI);
  }
  agreement.rmsMm = std::sqrt(mm2 / (tv.size() * corners.size()));
  for (const auto &kv : measured) {
    double sum = 0;
    for (double a : kv.second) sum += a;
    agreement.measuredAngleDeg[kv.first] = sum / kv.second.size();
  }
  return agreement;
}

// Fails at the first angle whose measured turn contradicts its name, then
// when the turntable fit's RMS is above the limit.
base::Status checkTurntable(const RigCalibration &rig, const CalibrationOptions &options) {
  for (const auto &[angleDeg, mean] : rig.measuredAngleDeg)
    if (std::fabs(angleDifferenceDeg(mean, angleDeg)) > options.maxAngleMismatchDeg)
      return base::Status::failure(strformat("turntable angle %03d: the standing board is turned by %.2f degrees "
                                             "there, not %d (photographs misnamed, or the board moved on the "
                                             "turntable)",
                                             angleDeg, mean, angleDeg));
  if (!(rig.axisRmsPx <= options.maxRmsPx))
    return base::Status::failure(strformat("turntable: reprojection RMS %.3f px is above the limit %.3f px",
                                           rig.axisRmsPx, options.maxRmsPx));
  return base::Status::success();
}

// The world frame, in camera 1's frame: y along the axis the way the board
// stands up (`sense` 1, or -1 when that is against the model's axis), z the
// board's facing at angle 0 across the axis, the origin on the axis at the
// height of the board's bottom edge.
struct WorldFrame {
  RigidTransform cam1FromWorld;
  double sense = 1;
};

// Fails when the standing board's up lies across the axis.
base::Result<WorldFrame> worldFrame(const TurntableModel &model, const scan::BoardDescription &board,
                                    const CalibrationOptions &options) {
  using R = base::Result<WorldFrame>;
  const cv::Matx33d &B = model.cam1FromBoardAt0.R;
  const cv::Vec3d up(B(0, 1), B(1, 1), B(2, 1)), facing(B(0, 2), B(1, 2), B(2, 2));
  // A board standing on the turntable has its up along the axis.  Up across
  // the axis means the corner rows were taken for columns: board.txt with
  // across and down swapped finds the same corners turned a quarter turn,
  // and the world frame built on it would be wrong.
  const double upToAxisDeg = std::acos(std::min(1.0, std::fabs(model.axis.dot(up)))) * 180 / M_PI;
  if (upToAxisDeg > options.maxUpToAxisDeg)
    return R::failure(strformat("the standing board's up lies %.1f degrees from the turntable axis, not along it: "
                                "board.txt gives %d inner corners across and %d down, the board stands the other "
                                "way (swap the two numbers, and give the bottom distance for that edge)",
                                upToAxisDeg, board.cornersAcross, board.cornersDown));
  WorldFrame world;
  world.sense = model.axis.dot(up) >= 0 ? 1 : -1;
  const cv::Vec3d yW = world.sense * model.axis;
  const cv::Vec3d zW = cv::normalize(facing - facing.dot(yW) * yW);
  const cv::Vec3d xW = yW.cross(zW);
  const cv::Vec3d bottom = apply(model.cam1FromBoardAt0, cv::Vec3d(0, -board.bottomToFirstRowMm, 0));
  const cv::Vec3d origin = model.point + yW.dot(bottom - model.point) * yW;
  for (int r = 0; r < 3; ++r) {
    world.cam1FromWorld.R(r, 0) = xW[r];
    world.cam1FromWorld.R(r, 1) = yW[r];
    world.cam1FromWorld.R(r, 2) = zW[r];
  }
  world.cam1FromWorld.t = origin;
  return R::of(world);
}

}  // namespace

cv::Point3f boardCorner(const scan::BoardDescription &board, int i, int j) {
  // The board is the plane z = 0 with corner (0, 0) at the origin. With 25 mm squares, corner (2,
  // 1) is (50, 25, 0).
  return cv::Point3f(float(i * board.squareMm), float(j * board.squareMm), 0.0f);
}

base::Result<RigCalibration> calibrateRig(const scan::BoardDescription &board, const CameraViews views[2],
                                          const CalibrationOptions &options) {
  using R = base::Result<RigCalibration>;
  RigCalibration out;
  cv::Matx33d K[2];
  for (int c = 0; c < 2; ++c) {
    base::Status s = fitCamera(c + 1, board, views[c], options, out.fit[c], K[c]);
    if (!s) return R::failure(s.reason);
  }
  const base::Result<StereoFit> stereo = fitStereo(board, views, out.fit, options);
  if (!stereo) return R::failure(stereo.reason());
  const RigidTransform &cam2FromCam1 = stereo.value.cam2FromCam1;
  out.stereoPoses = stereo.value.poses;
  out.stereoRmsPx = stereo.value.rmsPx;
  out.baselineMm = cv::norm(cam2FromCam1.t);
  out.opticalAxesAngleDeg = std::acos(std::clamp(cam2FromCam1.R(2, 2), -1.0, 1.0)) * 180 / M_PI;

  const Points3 corners = boardPoints(board);
  const std::vector<TurntableView> tv = turntableViews(corners, views, out.fit, K, inverse(cam2FromCam1));
  out.turntableAngles = anglesSeen(tv);
  if (out.turntableAngles < options.minTurntableAngles)
    return R::failure(strformat("the standing board was found at %d turntable angles, at least %d are needed",
                                out.turntableAngles, options.minTurntableAngles));
  const base::Result<AxisStart> start = startingAxis(tv);
  if (!start) return R::failure(start.reason());
  const FittedTurntable turntable = fitTurntable(tv, corners, K, cam2FromCam1, start.value);
  out.axisRmsPx = turntable.rmsPx;
  const TurntableAgreement agreement = turntableAgreement(tv, corners, turntable.model);
  out.axisRmsMm = agreement.rmsMm;
  out.measuredAngleDeg = agreement.measuredAngleDeg;
  if (const base::Status s = checkTurntable(out, options); !s) return R::failure(s.reason);

  const base::Result<WorldFrame> world = worldFrame(turntable.model, board, options);
  if (!world) return R::failure(world.reason());
  const RigidTransform &cam1FromWorld = world.value.cam1FromWorld;
  const RigidTransform cam2FromWorld = compose(cam2FromCam1, cam1FromWorld);
  out.camera[0] = cameraFromCvPose(cam1FromWorld, out.fit[0].focalPx, views[0].width, views[0].height);
  out.camera[1] = cameraFromCvPose(cam2FromWorld, out.fit[1].focalPx, views[1].width, views[1].height);
  out.turntable = scan::Turntable{};
  out.turntable.axisWorld[1] = world.value.sense;
  return R::of(out);
}

}  // namespace calib
