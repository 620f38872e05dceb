/*
 * Compares modification times to decide whether a point file can be merged, and looks for another
 * object's image when the expected one is absent. The tests run from ownership to age, and the
 * first failure supplies the reason. Files that can't be examined give -1, which passes unless
 * another object's image is found.
 */
#include "model/point_source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>

namespace model {

namespace {

// Modification time in nanoseconds, or -1 when the file can't be examined.
long long modifiedNs(const std::string &path) {
  struct stat info;
  // A real time before 1970 would also be negative and count as unexamined.
  if (stat(path.c_str(), &info) != 0) return -1;
  return (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
}

// The object word of a stripe-code image of the rotation under another name
// in `folder`, or "" when there is none.
std::string otherObject(const std::string &folder, const std::string &tail) {
  // The first match in directory order wins, so with several other objects present the one named
  // is arbitrary.
  std::string found;
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // The strict comparison demands at least one character before the tail, which keeps "" free
      // to mean no match.
      if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
        found = name.substr(0, name.size() - tail.size());
        break;
      }
    }
    closedir(dir);
  }
  return found;
}

}  // namespace

base::Status checkPointSource(const scan::ScanLayout &layout, int angleDeg, const std::string &pointPath) {
  const long long points = modifiedNs(pointPath);
  if (points < 0) return base::Status::success();  // the reader reports a missing file
  const std::string image = scan::codeImagePath(layout, 1, angleDeg, scan::Direction::Vertical);
  const long long imageTime = modifiedNs(image);
  if (imageTime < 0) {
    const std::string ownName = scan::codeImageName(layout, 1, angleDeg, scan::Direction::Vertical);
    // Cutting off the object word leaves what two objects' names share for this camera and
    // rotation.
    const std::string tail = ownName.substr(layout.object.size());  // " Camera 1 Rotacao AAA Vertical.bmp"
    const std::string other = otherObject(scan::kCalibrationDir, tail);
    if (!other.empty())
      return base::Status::failure("is of the object \"" + other + "\", not \"" + layout.object +
                                   "\" (no " + image + "); run scanmerge with --object " + other +
                                   ", or stereomatch with --object " + layout.object + " first");
    return base::Status::success();
  }
  const std::string stale = "; run stereomatch again before scanmerge";
  if (points < imageTime) return base::Status::failure("is older than " + image + stale);
  for (int camera : {1, 2}) {
    const std::string calibration = scan::calibrationPath(camera);
    const long long t = modifiedNs(calibration);
    // Equal times pass, and an absent calibration file gives -1 and is skipped here.
    if (t >= 0 && points < t) return base::Status::failure("is older than " + calibration + stale);
  }
  return base::Status::success();
}

}  // namespace model
