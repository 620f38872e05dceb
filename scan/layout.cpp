#include "layout.h"

#include "strformat.h"

namespace scan {

const char *const kPhotoDir = "../cavalo/";
const char *const kCalibrationDir = "../transV0/";
const char *const kPhotoFolder = "cavalo";
const char *const kCalibrationFolder = "transV0";
const char *const kOutputFolder = "output";
const char *const kTruthFolder = "truth";
const char *const kTurntableName = "turntable.txt";
const char *const kPairLogName = "pontos_correspondentes.txt";
const char *const kModelPointsName = "model_points.ply";
const char *const kModelMeshName = "model_mesh.ply";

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
  return "Negativo 2";
}

std::vector<int> ScanLayout::anglesDeg() const {
  std::vector<int> angles;
  for (int i = 0; i < rotations; ++i) angles.push_back(stepDeg * i);
  return angles;
}

std::string angleLabel(int angleDeg) { return base::strformat("%03d", angleDeg); }

std::string photographName(const ScanLayout &layout, PhotoRole role, int camera, int angleDeg, Direction d) {
  return base::strformat("%s %s Camera %d Rotacao %03d %s.bmp", layout.object.c_str(), roleName(role), camera,
                         angleDeg, directionName(d));
}

std::string photographPath(const ScanLayout &layout, PhotoRole role, int camera, int angleDeg, Direction d) {
  return kPhotoDir + photographName(layout, role, camera, angleDeg, d);
}

std::string codeImageName(const ScanLayout &layout, int camera, int angleDeg, Direction d) {
  return base::strformat("%s Camera %d Rotacao %03d %s.bmp", layout.object.c_str(), camera, angleDeg,
                         directionName(d));
}

std::string codeImagePath(const ScanLayout &layout, int camera, int angleDeg, Direction d) {
  return kCalibrationDir + codeImageName(layout, camera, angleDeg, d);
}

std::string setLabel(int camera, int angleDeg, Direction d) {
  return base::strformat("Camera %d Rotacao %03d %s", camera, angleDeg, directionName(d));
}

std::string calibrationName(int camera) { return base::strformat("cam%d.txt", camera); }
std::string calibrationPath(int camera) { return kCalibrationDir + calibrationName(camera); }
std::string turntablePath() { return std::string(kCalibrationDir) + kTurntableName; }

std::string correspondenceTextName(int angleDeg) { return base::strformat("correspondencia %03d.txt", angleDeg); }
std::string correspondencePlyName(int angleDeg) { return base::strformat("correspondencia %03d.ply", angleDeg); }

}  // namespace scan
