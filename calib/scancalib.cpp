#include "calib/scancalib.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "base/replace_file.h"
#include "base/strformat.h"
#include "scan/turntable.h"

namespace calib {

namespace {

bool exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Loads one photograph into `into` when the board is found and the size fits
// the camera's other photographs; otherwise says why it is left out.
void addView(const std::string &path, const scan::BoardDescription &board, int camera, CameraViews &views,
             std::map<int, BoardView> &into, int key) {
  if (!exists(path)) return;
  std::fprintf(stderr, "scancalib: %s\n", path.c_str());
  base::Result<BoardView> r = findBoard(path, board);
  if (!r) {
    std::printf("Skipping %s: %s\n", path.c_str(), r.reason().c_str());
    return;
  }
  if (views.width == 0) {
    views.width = r.value.width;
    views.height = r.value.height;
  } else if (r.value.width != views.width || r.value.height != views.height) {
    std::printf("Skipping %s: %dx%d, camera %d's other photographs are %dx%d\n", path.c_str(), r.value.width,
                r.value.height, camera, views.width, views.height);
    return;
  }
  into[key] = r.value;
}

}  // namespace

int runScancalib(const std::string &photoDir, const std::string &outDir, const CalibrationOptions &options) {
  const std::string boardPath = photoDir + "/" + scan::kBoardDescriptionName;
  const base::Result<scan::BoardDescription> board = scan::readBoardFile(boardPath);
  if (!board) {
    std::printf("Board description not usable: %s: %s\n", boardPath.c_str(), board.reason().c_str());
    return 2;
  }
  // A folder that can't be made is found before the fit, not after it.
  if (!exists(outDir)) {
    const size_t slash = outDir.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : outDir.substr(0, slash);
    if (!exists(parent)) {
      std::printf("Cannot create %s: the folder %s does not exist; nothing calibrated\n", outDir.c_str(),
                  parent.c_str());
      return 1;
    }
  }
  CameraViews views[2];
  for (int c = 0; c < 2; ++c) {
    for (int pose = 1; pose <= scan::kMaxBoardPoses; ++pose)
      addView(photoDir + "/" + scan::boardPhotoName(c + 1, pose), board.value, c + 1, views[c], views[c].boards, pose);
    for (int angle = 0; angle < 360; ++angle)
      addView(photoDir + "/" + scan::turntablePhotoName(c + 1, angle), board.value, c + 1, views[c],
              views[c].turntable, angle);
  }
  const base::Result<RigCalibration> rig = calibrateRig(board.value, views, options);
  if (!rig) {
    std::printf("Calibration failed: %s; nothing written\n", rig.reason().c_str());
    return 2;
  }
  const RigCalibration &r = rig.value;
  for (int c = 0; c < 2; ++c) {
    const CameraFit &f = r.fit[c];
    std::printf("camera %d: %d board poses, reprojection RMS %.4f px, focal length %.4f px, %dx%d\n", c + 1, f.poses,
                f.rmsPx, f.focalPx, views[c].width, views[c].height);
    std::fprintf(stderr, "scancalib: camera %d free model: RMS %.4f px, focal %.4f px, principal point %.2f %.2f, "
                 "k1 %.5f, k2 %.5f\n", c + 1, f.free.rmsPx, f.free.focalPx, f.free.principal.x, f.free.principal.y,
                 f.free.k1, f.free.k2);
    if (f.free.fitsMuchBetter)
      std::printf("warning: camera %d: RMS %.3f px; %s\n", c + 1, f.rmsPx, freeModelNote(f.free).c_str());
  }
  std::printf("stereo: %d shared poses, reprojection RMS %.4f px, baseline %.3f mm, angle between the optical axes "
              "%.4f deg\n", r.stereoPoses, r.stereoRmsPx, r.baselineMm, r.opticalAxesAngleDeg);
  // A stated baseline is a fact the fit must agree with: a wrong square size
  // in board.txt scales the whole rig.
  if (options.statedBaselineMm > 0) {
    const double off = std::fabs(r.baselineMm - options.statedBaselineMm) / options.statedBaselineMm;
    if (off > options.maxBaselineShare) {
      std::printf("Calibration failed: the fitted baseline %.1f mm is %.0f %% off the stated %.1f mm (check the "
                  "square size in board.txt); nothing written\n",
                  r.baselineMm, 100 * off, options.statedBaselineMm);
      return 2;
    }
  }
  std::string turns;
  for (const auto &kv : r.measuredAngleDeg) base::appendf(turns, " %03d:%.3f", kv.first, kv.second);
  std::printf("turntable: %d angles, axis fit RMS %.4f px (%.4f mm); the board turned by (deg)%s\n",
              r.turntableAngles, r.axisRmsPx, r.axisRmsMm, turns.c_str());
  if (r.turntable.axisWorld[1] < 0)
    std::printf("turntable: it turns clockwise seen from above, so turntable.txt's axis points down\n");

  if (mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::printf("Cannot create %s: %s\n", outDir.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string paths[3] = {outDir + "/" + scan::calibrationName(1), outDir + "/" + scan::calibrationName(2),
                                outDir + "/" + scan::kTurntableName};
  // The three files describe one rig: they are replaced together or not at all.
  const base::Status written = base::replaceFileTexts({{paths[0], scan::calibrationText(r.camera[0])},
                                                       {paths[1], scan::calibrationText(r.camera[1])},
                                                       {paths[2], scan::turntableText(r.turntable)}});
  if (!written) {
    std::printf("Cannot write %s; the folder's earlier files are kept\n", written.reason.c_str());
    return 1;
  }
  std::printf("wrote %s, %s, %s\n", paths[0].c_str(), paths[1].c_str(), paths[2].c_str());
  return 0;
}

}  // namespace calib
