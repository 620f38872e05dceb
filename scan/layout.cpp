/*
 * Spells the folder, file and label strings of a scan and checks the layout values they are built
 * from. The programs find each other's files only through these strings, so the side that writes a
 * file uses a ...Name function and the side that reads it from another folder uses the matching
 * ...Path, which puts a relative folder in front of the same name. Changing a word or a space here
 * makes files already on disk unfindable.
 */
#include "scan/layout.h"

#include <cmath>

#include "base/strformat.h"

namespace scan {

// The path functions append the file name directly, so the trailing slash is required.
const char *const kPhotoDir = "../cavalo/";
const char *const kCalibrationDir = "../transV0/";
// The same two folders as bare names; renaming one means changing its relative spelling above too.
const char *const kPhotoFolder = "cavalo";
const char *const kCalibrationFolder = "transV0";
const char *const kOutputFolder = "output";
const char *const kTruthFolder = "truth";
const char *const kTurntableName = "turntable.txt";
const char *const kPairLogName = "pontos_correspondentes.txt";
const char *const kPlyBoundaryProperty = "boundary";
const char *const kModelPointsName = "model_points.ply";
const char *const kModelMeshName = "model_mesh.ply";
const char *const kCalibPhotoFolder = "calib";
const char *const kBoardDescriptionName = "board.txt";

const char *directionName(Direction d) { return d == Direction::Horizontal ? "Horizontal" : "Vertical"; }

const char *roleName(PhotoRole r) {
  switch (r) {
    case PhotoRole::Positivo1:
      return "Positivo 1";
    case PhotoRole::Negativo1:
      return "Negativo 1";
    case PhotoRole::Positivo2:
      return "Positivo 2";
    case PhotoRole::Negativo2:
      break;
  }
  // Negativo2 leaves the switch to reach this return, so every path yields a string; without a
  // default label, compilers can warn when a new role is not handled.
  return "Negativo 2";
}

// Four rotations of 90 give 0, 90, 180, 270; a count of zero or less gives an empty list.
std::vector<int> ScanLayout::anglesDeg() const {
  std::vector<int> angles;
  for (int i = 0; i < rotations; ++i) angles.push_back(angleDeg(i));
  return angles;
}

// The range is tested before the cast, since converting a double that int cannot hold is
// undefined. 30.0 gives 30, while 22.5, 400 and NaN give 0; -30 passes through here and is refused
// by checkLayout.
int wholeStepDeg(double stepDeg) {
  const bool whole = std::isfinite(stepDeg) && stepDeg == std::floor(stepDeg) && std::fabs(stepDeg) <= 360;
  return whole ? int(stepDeg) : 0;
}

// Reports only the first rule broken. The product test comes after both factors are known to be
// positive, so two negative values cannot pass as a valid turn.
base::Status checkLayout(const ScanLayout &layout) {
  if (layout.rotations < 1) return base::Status::failure("--rotations must be at least 1");
  if (layout.stepDeg < 1 || layout.stepDeg > 360)
    return base::Status::failure("--step must be a whole number of degrees from 1 to 360");
  // Exactly one turn is allowed: 12 x 30 = 360 passes and ends at angle 330, while 13 x 30 = 390
  // would photograph angles 0 and 360, the same view.
  if (long(layout.rotations) * layout.stepDeg > 360)
    return base::Status::failure(base::strformat("--rotations %d x --step %d is more than one turn (360 degrees)",
                                                 layout.rotations, layout.stepDeg));
  if (layout.object.empty()) return base::Status::failure("--object must not be empty");
  // The word goes into file names: no folder separator, nothing unprintable,
  // and short enough that the longest name stays well below 255 bytes.
  if (layout.object.size() > 200) return base::Status::failure("--object is longer than 200 characters");
  for (const char c : layout.object) {
    if (c == '/') return base::Status::failure("--object must not contain '/'");
    // Where char is signed, bytes above 127 are negative and would count as below 32; the cast
    // lets accented UTF-8 letters through.
    if (static_cast<unsigned char>(c) < 32 || c == 127)
      return base::Status::failure("--object must not contain control characters");
  }
  return base::Status::success();
}

// Three digits is a minimum width: 5 becomes "005", which keeps names in angle order when sorted
// as text.
std::string angleLabel(int angleDeg) { return base::strformat("%03d", angleDeg); }

std::string photographName(const ScanLayout &layout, PhotoRole role, int camera, int angleDeg, Direction d) {
  return base::strformat("%s %s Camera %d Rotacao %03d %s.bmp", layout.object.c_str(), roleName(role), camera,
                         angleDeg, directionName(d));
}

std::string photographPath(const ScanLayout &layout, PhotoRole role, int camera, int angleDeg, Direction d) {
  return kPhotoDir + photographName(layout, role, camera, angleDeg, d);
}

// The photograph's name without the role word, since the four photographs of a set share one code
// image.
std::string codeImageName(const ScanLayout &layout, int camera, int angleDeg, Direction d) {
  return base::strformat("%s Camera %d Rotacao %03d %s.bmp", layout.object.c_str(), camera, angleDeg,
                         directionName(d));
}

std::string codeImagePath(const ScanLayout &layout, int camera, int angleDeg, Direction d) {
  return kCalibrationDir + codeImageName(layout, camera, angleDeg, d);
}

// The code image's name plus " Mask", so both can lie in one folder.
std::string maskImageName(const ScanLayout &layout, int camera, int angleDeg, Direction d) {
  return base::strformat("%s Camera %d Rotacao %03d %s Mask.bmp", layout.object.c_str(), camera, angleDeg,
                         directionName(d));
}

std::string maskImagePath(const ScanLayout &layout, int camera, int angleDeg, Direction d) {
  return kCalibrationDir + maskImageName(layout, camera, angleDeg, d);
}

std::string setLabel(int camera, int angleDeg, Direction d) {
  return base::strformat("Camera %d Rotacao %03d %s", camera, angleDeg, directionName(d));
}

std::string calibrationName(int camera) { return base::strformat("cam%d.txt", camera); }
std::string calibrationPath(int camera) { return kCalibrationDir + calibrationName(camera); }
// Both operands are plain C strings, which + cannot join, so one is made a std::string first.
std::string turntablePath() { return std::string(kCalibrationDir) + kTurntableName; }
std::string lensName(int camera) { return base::strformat("lens%d.txt", camera); }
std::string lensPath(int camera) { return kCalibrationDir + lensName(camera); }

std::string correspondenceTextName(int angleDeg) { return base::strformat("correspondencia %03d.txt", angleDeg); }
std::string correspondencePlyName(int angleDeg) { return base::strformat("correspondencia %03d.ply", angleDeg); }

// Two digits cover every pose up to kMaxBoardPoses; pose 1 is written "01".
std::string boardPhotoName(int camera, int pose) {
  return base::strformat("Board Camera %d Pose %02d.bmp", camera, pose);
}
std::string turntablePhotoName(int camera, int angleDeg) {
  return base::strformat("Turntable Camera %d Rotacao %03d.bmp", camera, angleDeg);
}

}  // namespace scan
