/*
 * Simulates the photographs a stereo turntable rig would take of a chessboard during calibration.
 * Board poses are drawn at random from fixed seeds and kept only when every inner corner projects
 * inside the picture. Each kept pose is then ray-cast against the board's plane, pixel by pixel,
 * into a grey image with blur and noise. The final routine makes the folders, writes the board and
 * true calibration files, lists all the shots, and renders them on workers. Every shot carries its
 * own noise key, so its picture does not depend on which thread draws it or when.
 */
#include "tools/simcalib.h"

#include "base/strformat.h"
#include "base/ordered_work.h"
#include "scan/calibration_file.h"
#include "image/image.h"
#include "scan/layout.h"
#include "tools/simscene.h"
#include "scan/turntable.h"
#include "geometry/lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

using Eigen::Vector3d;

namespace tools {

namespace {

// Reflectances under the plain light.
const float kWhite = 0.9f, kBlack = 0.06f, kBackground = 0.25f, kBoardBack = 0.5f;
const float kLight = 0.85f;  // share of full scale that lights a white surface of reflectance 1

// Rotation of v about the unit axis u by deg (right-hand rule).
Vector3d turnAbout(Vector3d v, Vector3d u, double deg) {
  // Rodrigues' formula; it is a pure rotation only while u has length 1, otherwise the result is
  // also scaled.
  double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  return c * v + s * cross(u, v) + (1 - c) * dot(u, v) * u;
}

// Reflectance seen along the ray from the camera centre through pixel
// coordinates (px, py).
float reflectanceAt(const geometry::Camera &cam, const scan::BoardDescription &board, const BoardPlacement &p, double px,
                    double py) {
  Vector3d dir = rayDirection(cam, px, py);
  double denom = dot(dir, p.zAxis);
  // A ray almost parallel to the board's plane has no usable intersection, and the division below
  // would blow up.
  if (std::fabs(denom) < 1e-12) return kBackground;
  double t = dot(p.origin - eyeOf(cam), p.zAxis) / denom;
  // Written as a negation so that a NaN t also counts as a miss, along with planes behind the
  // camera.
  if (!(t > 0)) return kBackground;
  Vector3d hit = eyeOf(cam) + t * dir - p.origin;
  double bx = dot(hit, p.xAxis), by = dot(hit, p.yAxis);
  const double s = board.squareMm;
  // The origin is an inner corner, so one more row of squares lies outside the corner grid on
  // every side. With 9 corners of 60 mm the squares run from -60 to 540 and the margin widens that
  // to -90 to 570.
  const double x0 = -s - kBoardMarginMm, x1 = board.cornersAcross * s + kBoardMarginMm;
  const double y0 = -board.bottomToFirstRowMm, y1 = board.cornersDown * s + kBoardMarginMm;
  if (bx < x0 || bx > x1 || by < y0 || by > y1) return kBackground;
  // The z axis comes out of the printed side, so a ray running along it meets the back. This
  // follows the bounds test, so the back has the same outline as the front.
  if (denom > 0) return kBoardBack;  // seen from behind
  if (bx < -s || bx >= board.cornersAcross * s || by < -s || by >= board.cornersDown * s) return kWhite;
  // Floor rather than a plain cast, which would round toward zero and merge the squares on either
  // side of 0: bx = -30 must give -1, not 0.
  long a = long(std::floor(bx / s)), b = long(std::floor(by / s));
  // Compared with 0 because the remainder of a negative odd sum is -1, not 1. Square (-1, 0) is
  // white, (-1, -1) and (0, 0) are black.
  return (a + b) % 2 == 0 ? kBlack : kWhite;
}

// Tests the inner corners only; the outer squares and the margin may run out of the picture. A
// corner that cannot be projected rejects the pose. Pixel centres lie on whole coordinates, hence
// width - 1 as the last column.
bool allCornersInside(const geometry::Camera &cam, const scan::BoardDescription &board, const BoardPlacement &p,
                      double marginPx) {
  for (int j = 0; j < board.cornersDown; ++j)
    for (int i = 0; i < board.cornersAcross; ++i) {
      double px, py;
      if (!projectPoint(cam, boardToWorld(p, i * board.squareMm, j * board.squareMm), px, py)) return false;
      if (px < marginPx || py < marginPx || px > cam.pinhole.width - 1 - marginPx || py > cam.pinhole.height - 1 - marginPx)
        return false;
    }
  return true;
}

}  // namespace

scan::BoardDescription simulatedBoard() {
  scan::BoardDescription b;
  b.cornersAcross = 9;
  b.cornersDown = 6;
  b.squareMm = 60;
  // From the board's lower edge to the first corner row: the margin plus one square, 90 mm.
  b.bottomToFirstRowMm = b.squareMm + kBoardMarginMm;
  return b;
}

Vector3d boardToWorld(const BoardPlacement &p, double bx, double by) { return p.origin + bx * p.xAxis + by * p.yAxis; }

// Rejection sampling: draws poses until count are accepted or the attempts run out, so the result
// can be shorter than count and the caller must check. Adding or reordering draws changes the
// poses that follow.
std::vector<BoardPlacement> handheldBoardPlacements(const ScanRig &rig, const scan::BoardDescription &board,
                                                    int count) {
  std::vector<BoardPlacement> out;
  std::mt19937_64 rng(20261221);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Vector3d centre = objectBoundCentre();
  const double w = (board.cornersAcross - 1) * board.squareMm, h = (board.cornersDown - 1) * board.squareMm;
  for (int attempt = 0; attempt < 100000 && int(out.size()) < count; ++attempt) {
    // Tilts spread evenly over directions; the board faces the rig (+z).
    double tiltDeg = 10 + 30 * unit(rng);
    // Each accepted pose moves on to the next sector of tilt directions, and a rejected draw
    // retries the same one. With count 15 a sector is 24 degrees and its first half is used: the
    // pose after three accepted ones gets 72 to 84 degrees.
    double dirDeg = 360.0 * (out.size() + unit(rng) * 0.5) / count;
    double rollDeg = -20 + 40 * unit(rng);
    Vector3d tiltAxis = Vector3d(std::cos(dirDeg * M_PI / 180), std::sin(dirDeg * M_PI / 180), 0);
    BoardPlacement p;
    // Roll first, then tilt. The roll about z leaves the normal on +z and the tilt axis lies in
    // the xy plane, so tiltDeg is exactly the angle between the board's normal and +z.
    p.xAxis = turnAbout(turnAbout(Vector3d(1, 0, 0), Vector3d(0, 0, 1), rollDeg), tiltAxis, tiltDeg);
    p.yAxis = turnAbout(turnAbout(Vector3d(0, 1, 0), Vector3d(0, 0, 1), rollDeg), tiltAxis, tiltDeg);
    p.zAxis = cross(p.xAxis, p.yAxis);
    Vector3d mid = centre + Vector3d(-250 + 500 * unit(rng), -150 + 300 * unit(rng), -250 + 550 * unit(rng));
    // Steps back from the middle of the corner grid to corner (0, 0): 240 mm along x and 150 mm
    // along y for the simulated board.
    p.origin = mid - (0.5 * w) * p.xAxis - (0.5 * h) * p.yAxis;
    if (allCornersInside(rig.camera[0], board, p, 20) && allCornersInside(rig.camera[1], board, p, 20))
      out.push_back(p);
  }
  return out;
}

// Tries up to 20000 random poses for each target and keeps the first that fits. A target with no
// fitting pose is skipped, so the result may hold fewer than eight and its indices need not match
// the targets.
std::vector<BoardPlacement> cornerBoardPlacements(const geometry::Camera &cam, const scan::BoardDescription &board) {
  std::vector<BoardPlacement> out;
  std::mt19937_64 rng(20270103);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double w = (board.cornersAcross - 1) * board.squareMm, h = (board.cornersDown - 1) * board.squareMm;
  const double W = cam.pinhole.width - 1, H = cam.pinhole.height - 1, inset = kCornerPoseReachPx;
  // The picture's corners and the middles of its edges, 20 px inside.
  const double targets[8][2] = {{20, 20},     {W / 2, 20},     {W - 20, 20},     {W - 20, H / 2},
                                {W - 20, H - 20}, {W / 2, H - 20}, {20, H - 20}, {20, H / 2}};
  const double distance = std::sqrt(dot(objectBoundCentre() - eyeOf(cam), objectBoundCentre() - eyeOf(cam)));
  for (const auto &target : targets) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
      // The board's middle on the ray through a pixel between the target and
      // the picture's centre, tilted away from or toward the camera.
      const double pull = 0.15 + 0.35 * unit(rng);
      const double px = target[0] + pull * (W / 2 - target[0]), py = target[1] + pull * (H / 2 - target[1]);
      const double tiltDeg = 10 + 30 * unit(rng), dirDeg = 360 * unit(rng), rollDeg = -20 + 40 * unit(rng);
      const Vector3d tiltAxis = Vector3d(std::cos(dirDeg * M_PI / 180), std::sin(dirDeg * M_PI / 180), 0);
      BoardPlacement p;
      p.xAxis = turnAbout(turnAbout(Vector3d(1, 0, 0), Vector3d(0, 0, 1), rollDeg), tiltAxis, tiltDeg);
      p.yAxis = turnAbout(turnAbout(Vector3d(0, 1, 0), Vector3d(0, 0, 1), rollDeg), tiltAxis, tiltDeg);
      p.zAxis = cross(p.xAxis, p.yAxis);
      const Vector3d mid = eyeOf(cam) + ((0.7 + 0.5 * unit(rng)) * distance) * rayDirection(cam, px, py);
      p.origin = mid - (0.5 * w) * p.xAxis - (0.5 * h) * p.yAxis;
      // The targets lie on this same 20 px limit, so at a picture corner the reaching board corner
      // can only fall in the inward quarter of the circle around the target.
      if (!allCornersInside(cam, board, p, 20)) continue;
      // Accepted when one of its inner corners lies near the target.
      bool reaches = false;
      for (int j = 0; j < board.cornersDown && !reaches; ++j)
        for (int i = 0; i < board.cornersAcross && !reaches; ++i) {
          double cx, cy;
          // cx and cy are read only when the projection succeeded, so the order of the two
          // conditions matters.
          reaches = projectPoint(cam, boardToWorld(p, i * board.squareMm, j * board.squareMm), cx, cy) &&
                    std::hypot(cx - target[0], cy - target[1]) < inset;
        }
      if (reaches) {
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

BoardPlacement turntableBoardPlacement(const scan::BoardDescription &board, double angleDeg) {
  BoardPlacement p;
  // Half the corner grid to the left centres the board on the axis, and the rise of
  // bottomToFirstRowMm sets its lower edge on the turntable top.
  p.origin = Vector3d(-0.5 * (board.cornersAcross - 1) * board.squareMm, turntableTopY() + board.bottomToFirstRowMm, 0);
  p.xAxis = Vector3d(1, 0, 0);
  p.yAxis = Vector3d(0, 1, 0);
  p.zAxis = Vector3d(0, 0, 1);
  // The y axis is left out because a turn about the vertical does not change it.
  p.origin = turnAboutY(p.origin, angleDeg);
  p.xAxis = turnAboutY(p.xAxis, angleDeg);
  p.zAxis = turnAboutY(p.zAxis, angleDeg);
  return p;
}

// 330 and 345 stand for -30 and -15, so the printed side stays within 30 degrees of +z.
std::vector<int> calibrationTurntableAngles() { return {0, 15, 30, 330, 345}; }

std::vector<unsigned char> renderBoardPhotograph(const geometry::Camera &cam, const scan::BoardDescription &board,
                                                 const BoardPlacement &placement, const ScanSettings &st,
                                                 unsigned long imageKey) {
  const int W = cam.pinhole.width, H = cam.pinhole.height;
  // Reflectance at the pixel corners: a pixel whose four corners agree is
  // taken as uniform (no square is smaller than a pixel), the others are
  // sampled on a grid.
  std::vector<float> corner(size_t(W + 1) * (H + 1));
  for (int y = 0; y <= H; ++y)
    for (int x = 0; x <= W; ++x) corner[size_t(y) * (W + 1) + x] = reflectanceAt(cam, board, placement, x - 0.5, y - 0.5);
  // At least one sample per axis, which also keeps the divisions by ns valid.
  const int ns = std::max(1, st.edgeSupersample);
  const float ambient = float(st.ambient);
  std::vector<float> img(size_t(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float a = corner[size_t(y) * (W + 1) + x], b = corner[size_t(y) * (W + 1) + x + 1];
      const float c = corner[size_t(y + 1) * (W + 1) + x], d = corner[size_t(y + 1) * (W + 1) + x + 1];
      float r = a;
      if (a != b || a != c || a != d) {
        double sum = 0;
        // Samples sit at the centres of ns by ns cells across the pixel; for ns = 4 the offsets
        // are -0.375, -0.125, 0.125 and 0.375.
        for (int j = 0; j < ns; ++j)
          for (int i = 0; i < ns; ++i)
            sum += reflectanceAt(cam, board, placement, x + (i + 0.5) / ns - 0.5, y + (j + 0.5) / ns - 0.5);
        r = float(sum / (ns * ns));
      }
      // Without ambient light, white comes to 255 * 0.9 * 0.85, about 195, and black to about 13.
      // Values stay in float until blur and noise are applied.
      const float v = 255.0f * r * (kLight + ambient);
      for (int ch = 0; ch < 3; ++ch) img[(size_t(y) * W + x) * 3 + ch] = v;
    }
  // Blur comes before noise, so the noise stays independent from pixel to pixel.
  if (st.blurSigma > 0) gaussianBlur(img, W, H, st.blurSigma);
  std::vector<unsigned char> bytes(img.size());
  std::mt19937_64 rng(st.seed * 1000003ull + 7777777ull + imageKey);
  std::normal_distribution<float> noise(0.0f, float(st.noiseSigma));
  for (size_t p = 0; p < img.size(); p += 3) {
    // One grey level a pixel: the board is grey under white light.
    float v = img[p] + (st.noiseSigma > 0 ? noise(rng) : 0.0f);
    // Clamped before the narrowing cast, since 256 would otherwise wrap to black.
    unsigned char q = (unsigned char)std::clamp(std::lround(v), 0L, 255L);
    bytes[p] = bytes[p + 1] = bytes[p + 2] = q;
  }
  return bytes;
}

// The folders come first, the parent before its children, then the small files, then the pictures.
// If too few poses fit, it returns before any photograph is made, with the files already written.
bool simulateCalibration(const std::string &dir, const ScanSettings &st, const base::Reporter &report, int poses) {
  const std::string calib = dir + "/" + scan::kCalibPhotoFolder + "/";
  const std::string truth = dir + "/" + scan::kTruthFolder + "/";
  if (!makeDir(dir, report) || !makeDir(calib, report) || !makeDir(truth, report)) return false;
  const ScanRig rig = makeRig(st);
  const scan::BoardDescription board = simulatedBoard();
  bool ok = scan::writeBoardFile(calib + scan::kBoardDescriptionName, board).ok &&
            writeCameraFiles(truth, st, rig) && scan::writeTurntableFile(truth + scan::kTurntableName, scan::Turntable{}).ok;
  if (!ok) {
    report.say(base::strformat("scansim: cannot write board.txt or the true calibration in %s\n", dir.c_str()));
    return false;
  }
  struct Shot {
    int camera;  // 0 or 1
    BoardPlacement placement;
    std::string name;
    // Passed to the renderer as imageKey; it must differ between shots or two pictures would share
    // the same noise.
    unsigned long key;
  };
  std::vector<Shot> shots;
  const std::vector<BoardPlacement> held = handheldBoardPlacements(rig, board, poses);
  if (int(held.size()) < poses) {
    report.say(base::strformat("scansim: only %zu board poses fit in both pictures\n", held.size()));
    return false;
  }
  // File names count cameras and poses from 1, keys from 0: k = 3, c = 1 is camera 2, pose 4, key
  // 1007. The bases 1000, 3000 and 5000 keep the three groups of shots apart.
  for (int k = 0; k < poses; ++k)
    for (int c = 0; c < 2; ++c) shots.push_back({c, held[k], scan::boardPhotoName(c + 1, k + 1), 1000ul + k * 2 + c});
  // Through a lens, each camera also photographs the board alone in the
  // corners and at the edges of its picture, where the lens bends most and
  // the poses both cameras share never reach: poses + 1 .. poses + 8 of
  // camera 1, the next eight of camera 2.
  int nextPose = poses + 1;
  for (int c = 0; c < 2; ++c) {
    if (!geometry::hasDistortion(rig.camera[c].lens)) continue;
    const std::vector<BoardPlacement> corners = cornerBoardPlacements(rig.camera[c], board);
    for (const BoardPlacement &p : corners) {
      shots.push_back({c, p, scan::boardPhotoName(c + 1, nextPose), 3000ul + nextPose * 2 + c});
      ++nextPose;
    }
  }
  for (int angle : calibrationTurntableAngles())
    for (int c = 0; c < 2; ++c)
      shots.push_back({c, turntableBoardPlacement(board, angle), scan::turntablePhotoName(c + 1, angle),
                       5000ul + angle * 2 + c});
  // Each shot is rendered and saved on a worker; the progress lines come in shot order.
  bool allOk = true;
  // Workers read shots, rig and board by reference, so the list must be complete before this
  // point.
  base::runOrdered<bool>(
      static_cast<int>(shots.size()), simulatorThreads(st), 0,
      [&](int i) {
        const Shot &s = shots[static_cast<size_t>(i)];
        const geometry::Camera &cam = rig.camera[s.camera];
        std::vector<unsigned char> bytes = renderBoardPhotograph(cam, board, s.placement, st, s.key);
        const std::string path = calib + s.name;
        // Height goes before width here.
        return saveImage(path.c_str(), bytes.data(), cam.pinhole.height, cam.pinhole.width);
      },
      [&](int i, bool &saved) {
        allOk = allOk && saved;
        report.note(base::strformat("scansim: [%d/%zu] %s%s\n", i + 1, shots.size(),
                                    shots[static_cast<size_t>(i)].name.c_str(), saved ? "" : " FAILED"));
        // Returned for a failed save too; the failure is kept in allOk and decides the function's
        // result.
        return true;
      });
  return allOk;
}

}  // namespace tools
