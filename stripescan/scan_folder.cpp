#include "stripescan/scan_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include "image/picture_header.h"
#include "base/strformat.h"

namespace app {

namespace {

bool statOf(const std::string &path, struct stat *info) { return stat(path.c_str(), info) == 0; }

// Whole nanoseconds, so that two files written within the same second still compare in order.
long long modifiedNs(const struct stat &info) {
  return (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
}

// A folder that can't be opened gives an empty list, the same as an empty folder.
std::vector<std::string> namesIn(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The picture size from the file's first bytes, or false.
bool pictureSize(const std::string &path, int &width, int &height) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // At most 64 KiB is read, however large the picture; a shorter file passes on just the bytes it
  // has.
  std::vector<unsigned char> head(1 << 16);
  const size_t got = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  return image::pictureSizeFromHeader(head.data(), got, width, height);
}

// The rotations photographed of each object word in the photograph folder.
// Every photograph name ends with its role, camera, rotation and direction;
// what comes before is the object word.  A name counts only when the layout
// spells it exactly so.
std::map<std::string, std::set<int>> photographedAngles(const std::string &photoDir) {
  static const std::regex tail(" (Positivo|Negativo) [12] Camera [12] Rotacao ([0-9]{3}) (Vertical|Horizontal)\\.bmp$");
  std::map<std::string, std::set<int>> angles;  // per object word
  for (const std::string &name : namesIn(photoDir)) {
    std::smatch m;
    if (!std::regex_search(name, m, tail) || m.position(0) == 0) continue;
    angles[name.substr(0, size_t(m.position(0)))].insert(std::stoi(m[2].str()));
  }
  return angles;
}

// The layout the photographs are named for: the object word (`object`, or
// the only one there), its rotations and their step; fails when there is no
// photograph, several object words without a choice, or rotations that are
// not evenly spaced from 000.
base::Result<scan::ScanLayout> photographedLayout(const std::map<std::string, std::set<int>> &angles,
                                                  const std::string &object, const std::string &photoDir) {
  using R = base::Result<scan::ScanLayout>;
  if (angles.empty())
    return R::failure("no photograph in " + photoDir + " is named like \"OBJECT Positivo 1 Camera 1 Rotacao 000 "
                      "Vertical.bmp\" (CAPTURE.md lists the names)");
  std::string words;
  for (const auto &kv : angles) words += (words.empty() ? "\"" : ", \"") + kv.first + "\"";
  if (object.empty() && angles.size() > 1)
    return R::failure("the photographs are of several objects (" + words + "): choose one with --object");
  const std::string word = object.empty() ? angles.begin()->first : object;
  if (angles.count(word) == 0)
    return R::failure("no photograph of \"" + word + "\" in " + photoDir + "; the photographs there are of " + words);
  const std::vector<int> found(angles.at(word).begin(), angles.at(word).end());
  scan::ScanLayout layout;
  layout.object = word;
  layout.rotations = int(found.size());
  layout.stepDeg = found.size() > 1 ? found[1] - found[0] : 360;
  std::string list;
  for (int a : found) list += (list.empty() ? "" : ", ") + scan::angleLabel(a);
  for (size_t i = 0; i < found.size(); ++i)
    if (found[i] != int(i) * layout.stepDeg)
      return R::failure("the rotations of \"" + word + "\" (" + list + ") are not evenly spaced from 000");
  if (base::Status ok = scan::checkLayout(layout); !ok) return R::failure(ok.reason);
  return R::of(layout);
}

// `check` with the photographs of its layout looked for below `dir`: the
// count found, the needed ones missing, the optional ones missing, and each
// camera's picture size with the photographs that are no picture or of
// another size than the camera's first.
FolderCheck withPhotographs(const std::string &dir, FolderCheck check) {
  for (int angle : check.layout.anglesDeg())
    for (int camera : {1, 2})
      for (scan::Direction d : {scan::Direction::Vertical, scan::Direction::Horizontal})
        for (scan::PhotoRole role : {scan::PhotoRole::Positivo1, scan::PhotoRole::Positivo2,
                                     scan::PhotoRole::Negativo1, scan::PhotoRole::Negativo2}) {
          const std::string name = std::string(scan::kPhotoFolder) + "/" +
                                   scan::photographName(check.layout, role, camera, angle, d);
          const bool needed = d == scan::Direction::Vertical && role != scan::PhotoRole::Negativo2;
          struct stat info;
          if (!statOf(dir + "/" + name, &info)) {
            if (needed)
              check.missing.push_back(name);
            else
              check.optionalMissing++;
            continue;
          }
          check.photographs++;
          if (!needed) continue;
          int w = 0, h = 0;
          if (!pictureSize(dir + "/" + name, w, h)) {
            check.problems.push_back(name + ": not a picture");
            continue;
          }
          int &cw = check.width[camera - 1], &ch = check.height[camera - 1];
          if (cw == 0) {
            cw = w;
            ch = h;
          } else if (w != cw || h != ch) {
            check.problems.push_back(base::strformat("%s: %dx%d, camera %d's other photographs are %dx%d",
                                                     name.c_str(), w, h, camera, cw, ch));
          }
        }
  return check;
}

// What the calibration folder holds to calibrate from.
struct CalibrationInputs {
  int chessboardPhotos = 0;  // board and turntable photographs
  bool boardTxt = false;     // the board's description is there
  long long newestNs = -1;   // the newest of them and the description, -1 when none
};

CalibrationInputs calibrationInputs(const std::string &calibDir) {
  CalibrationInputs inputs;
  // Counts the file in when it is there; whether it is.
  auto consider = [&](const std::string &path, bool photo) {
    struct stat s;
    if (!statOf(path, &s)) return false;
    if (photo) inputs.chessboardPhotos++;
    inputs.newestNs = std::max(inputs.newestNs, modifiedNs(s));
    return true;
  };
  for (int camera : {1, 2}) {
    for (int pose = 1; pose <= scan::kMaxBoardPoses; ++pose)
      consider(calibDir + "/" + scan::boardPhotoName(camera, pose), true);
    for (int angle = 0; angle < 360; ++angle) consider(calibDir + "/" + scan::turntablePhotoName(camera, angle), true);
  }
  inputs.boardTxt = consider(calibDir + "/" + scan::kBoardDescriptionName, false);
  return inputs;
}

// `check` with whether the calibration must be made, and why: a file of it
// is missing below `dir` or older than what it is made from; a problem when
// it must be and there is nothing to make it from.
FolderCheck withCalibrationState(const std::string &dir, FolderCheck check) {
  const CalibrationInputs inputs = calibrationInputs(dir + "/" + scan::kCalibPhotoFolder);
  check.chessboardPhotos = inputs.chessboardPhotos;
  const std::string outDir = dir + "/" + scan::kCalibrationFolder;
  for (const std::string &name : {scan::calibrationName(1), scan::calibrationName(2), std::string(scan::kTurntableName)}) {
    struct stat s;
    if (!statOf(outDir + "/" + name, &s)) {
      check.calibrate = true;
      check.calibrateWhy = std::string(scan::kCalibrationFolder) + "/" + name + " is missing";
      break;
    }
    if (inputs.newestNs > modifiedNs(s)) {
      check.calibrate = true;
      check.calibrateWhy = std::string(scan::kCalibrationFolder) + "/" + name + " is older than the chessboard photographs";
      break;
    }
  }
  if (check.calibrate && (check.chessboardPhotos == 0 || !inputs.boardTxt))
    check.problems.push_back(check.calibrateWhy + ", and " + scan::kCalibPhotoFolder + "/ holds " +
                             (inputs.boardTxt ? "no chessboard photograph" : "no board.txt") +
                             " to calibrate from (CAPTURE.md says what to photograph)");
  return check;
}

}  // namespace

base::Result<FolderCheck> checkScanFolder(const std::string &dir, const std::string &object) {
  using R = base::Result<FolderCheck>;
  const std::string photoDir = dir + "/" + scan::kPhotoFolder;
  struct stat info;
  if (!statOf(photoDir, &info) || !S_ISDIR(info.st_mode))
    return R::failure("there is no folder " + photoDir + " (is " + dir +
                      " a scan folder? stripescan init DIR makes one)");
  const base::Result<scan::ScanLayout> layout = photographedLayout(photographedAngles(photoDir), object, photoDir);
  if (!layout) return R::failure(layout.reason());
  FolderCheck check;
  check.layout = layout.value;
  return R::of(withCalibrationState(dir, withPhotographs(dir, check)));
}

// Absent optional photographs and a pending calibration don't hold a run back.
bool folderReady(const FolderCheck &check) { return check.missing.empty() && check.problems.empty(); }

}  // namespace app
