#include "calib/scancalib.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <opencv2/core/utility.hpp>

#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "base/replace_file.h"
#include "base/strformat.h"
#include "scan/turntable.h"
#include "image/image.h"
#include "scan/lens_file.h"

namespace calib {

namespace {

bool exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// One photograph of a camera and where its board view goes.
struct Photo {
  std::string path;
  std::map<int, BoardView> *into;
  int key;
  int width = 0, height = 0;
  bool sized = false;
};

// The size of a picture: from its header when the format has one the image
// layer reads, else from the decoded picture.
bool pictureSize(const std::string &path, int &width, int &height) {
  if (readImageSize(path.c_str(), height, width)) return true;
  unsigned char *pixels = nullptr;
  const bool loaded = loadImage(path.c_str(), pixels, height, width);
  std::free(pixels);
  return loaded;
}

// Finds the board in a camera's photographs.  The camera's size is the one
// most of its photographs share (on a tie, the size of the first of them):
// a stray photograph of another size is left out by name, whatever its place
// in the order.  Every photograph left out gets one "Skipping" line.
void addCameraViews(std::vector<Photo> photos, const scan::BoardDescription &board, int camera, CameraViews &views,
                    const base::Reporter &report) {
  std::map<std::pair<int, int>, int> count;
  int most = 0;
  for (Photo &p : photos) {
    p.sized = pictureSize(p.path, p.width, p.height);
    if (p.sized) most = std::max(most, ++count[{p.width, p.height}]);
  }
  std::pair<int, int> chosen{0, 0};
  for (const Photo &p : photos)
    if (p.sized && count[{p.width, p.height}] == most) {
      chosen = {p.width, p.height};
      break;
    }
  views.width = chosen.first;
  views.height = chosen.second;
  for (const Photo &p : photos) {
    report.note(base::strformat("scancalib: %s\n", p.path.c_str()));
    if (!p.sized) {
      report.say(base::strformat("Skipping %s: cannot load\n", p.path.c_str()));
      continue;
    }
    if (p.width != views.width || p.height != views.height) {
      report.say(base::strformat("Skipping %s: %dx%d, most of camera %d's photographs are %dx%d\n", p.path.c_str(),
                                 p.width, p.height, camera, views.width, views.height));
      continue;
    }
    base::Result<BoardView> r = findBoard(p.path, board);
    if (r && (r.value.width != views.width || r.value.height != views.height))
      r = base::Result<BoardView>::failure("cannot load");  // the file changed since its size was read
    if (!r) {
      report.say(base::strformat("Skipping %s: %s\n", p.path.c_str(), r.reason().c_str()));
      continue;
    }
    (*p.into)[p.key] = r.value;
  }
}

}  // namespace

int useThreads(int threads) {
  cv::setNumThreads(std::max(1, threads));
  return cv::getNumThreads();
}

CalibrationEnd runScancalib(const std::string &photoDir, const std::string &outDir, const CalibrationOptions &options,
                            const base::Reporter &report) {
  const std::string boardPath = photoDir + "/" + scan::kBoardDescriptionName;
  const base::Result<scan::BoardDescription> board = scan::readBoardFile(boardPath);
  if (!board) {
    report.say(base::strformat("Board description not usable: %s: %s\n", boardPath.c_str(), board.reason().c_str()));
    return CalibrationEnd::BadInput;
  }
  // A folder that can't be made is found before the fit, not after it.
  if (!exists(outDir)) {
    const size_t slash = outDir.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : outDir.substr(0, slash);
    if (!exists(parent)) {
      report.say(base::strformat("Cannot create %s: the folder %s does not exist; nothing calibrated\n", outDir.c_str(),
                                 parent.c_str()));
      return CalibrationEnd::NotWritten;
    }
  }
  CameraViews views[2];
  for (int c = 0; c < 2; ++c) {
    std::vector<Photo> photos;
    for (int pose = 1; pose <= scan::kMaxBoardPoses; ++pose)
      photos.push_back({photoDir + "/" + scan::boardPhotoName(c + 1, pose), &views[c].boards, pose});
    for (int angle = 0; angle < 360; ++angle)
      photos.push_back({photoDir + "/" + scan::turntablePhotoName(c + 1, angle), &views[c].turntable, angle});
    photos.erase(std::remove_if(photos.begin(), photos.end(), [](const Photo &p) { return !exists(p.path); }),
                 photos.end());
    addCameraViews(std::move(photos), board.value, c + 1, views[c], report);
  }
  const base::Result<RigCalibration> rig = calibrateRig(board.value, views, options);
  if (!rig) {
    report.say(base::strformat("Calibration failed: %s; nothing written\n", rig.reason().c_str()));
    return CalibrationEnd::BadInput;
  }
  const RigCalibration &r = rig.value;
  for (int c = 0; c < 2; ++c) {
    const CameraFit &f = r.fit[c];
    report.say(base::strformat("camera %d: %d board poses, reprojection RMS %.4f px, focal length %.4f px, %dx%d\n",
                               c + 1, f.poses, f.rmsPx, f.focalPx, views[c].width, views[c].height));
    report.note(base::strformat(
        "scancalib: camera %d free model: RMS %.4f px, focal %.4f px, principal point %.2f %.2f, "
        "k1 %.5f, k2 %.5f\n",
        c + 1, f.free.rmsPx, f.free.focalPx, f.free.principal.x, f.free.principal.y, f.free.k1, f.free.k2));
    if (f.free.fitsMuchBetter)
      report.say(
          base::strformat("warning: camera %d: RMS %.3f px; %s\n", c + 1, f.rmsPx, freeModelNote(f.free).c_str()));
    if (options.lensModel != LensModel::None || options.freePrincipalPoint)
      report.say(base::strformat(
          "camera %d lens (%s): k1 %.6f, k2 %.6f, p1 %.6f, p2 %.6f, k3 %.6f, principal point %.2f %.2f\n", c + 1,
          lensModelName(options.lensModel), f.lens.k1, f.lens.k2, f.lens.p1, f.lens.p2, f.lens.k3, f.lens.cu,
          f.lens.cv));
  }
  report.say(base::strformat(
      "stereo: %d shared poses, reprojection RMS %.4f px, baseline %.3f mm, angle between the optical axes "
      "%.4f deg\n",
      r.stereoPoses, r.stereoRmsPx, r.baselineMm, r.opticalAxesAngleDeg));
  // A stated baseline is a fact the fit must agree with: a wrong square size
  // in board.txt scales the whole rig.
  if (options.statedBaselineMm > 0) {
    const double off = std::fabs(r.baselineMm - options.statedBaselineMm) / options.statedBaselineMm;
    if (off > options.maxBaselineShare) {
      report.say(base::strformat(
          "Calibration failed: the fitted baseline %.1f mm is %.0f %% off the stated %.1f mm (check the "
          "square size in board.txt); nothing written\n",
          r.baselineMm, 100 * off, options.statedBaselineMm));
      return CalibrationEnd::BadInput;
    }
  }
  std::string turns;
  for (const auto &kv : r.measuredAngleDeg) base::appendf(turns, " %03d:%.3f", kv.first, kv.second);
  report.say(base::strformat("turntable: %d angles, axis fit RMS %.4f px (%.4f mm); the board turned by (deg)%s\n",
                             r.turntableAngles, r.axisRmsPx, r.axisRmsMm, turns.c_str()));
  if (r.turntable.axisWorld[1] < 0)
    report.say(base::strformat("turntable: it turns clockwise seen from above, so turntable.txt's axis points down\n"));

  // A console that can't be written ends the run before anything is replaced.
  if (report.broken()) return CalibrationEnd::ConsoleFailed;
  if (mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) {
    report.say(base::strformat("Cannot create %s: %s\n", outDir.c_str(), std::strerror(errno)));
    return CalibrationEnd::NotWritten;
  }
  // What a killed run left in the folder goes first.
  base::removeStaleTemporaries(outDir);
  const std::string paths[5] = {outDir + "/" + scan::calibrationName(1), outDir + "/" + scan::calibrationName(2),
                                outDir + "/" + scan::kTurntableName, outDir + "/" + scan::lensName(1),
                                outDir + "/" + scan::lensName(2)};
  // The five files describe one rig: they are replaced together or not at all
  // (a lens file of no distortion too, so that no earlier lens outlives its rig).
  const base::Status written = base::replaceFileTexts({{paths[0], scan::calibrationText(r.camera[0])},
                                                       {paths[1], scan::calibrationText(r.camera[1])},
                                                       {paths[2], scan::turntableText(r.turntable)},
                                                       {paths[3], scan::lensText(r.fit[0].lens)},
                                                       {paths[4], scan::lensText(r.fit[1].lens)}});
  if (!written) {
    report.say(base::strformat("Cannot write %s; the folder's earlier files are kept\n", written.reason.c_str()));
    return CalibrationEnd::NotWritten;
  }
  report.say(base::strformat("wrote %s, %s, %s, %s, %s\n", paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                             paths[3].c_str(), paths[4].c_str()));
  return CalibrationEnd::Written;
}

}  // namespace calib
