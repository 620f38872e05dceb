// The scan's layout on disk: which rotations a scan has, the folders the
// programs read and write (relative to their working directory), and the name
// of every file that passes between them.  Nothing else in the project spells
// a file name of the scan.
//
//   cavalo/    photographs           "Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.bmp"
//   transV0/   cam1.txt, cam2.txt, turntable.txt, lens1.txt, lens2.txt, stripe-code images
//              "Cavalo Camera 1 Rotacao 000 Vertical.bmp"   (stripecode runs here)
//              "Cavalo Camera 1 Rotacao 000 Vertical Mask.bmp" (stripecode --mask-images)
//   output/    "correspondencia 000.txt" / ".ply", "pontos_correspondentes.txt",
//              the model files                              (stereomatch, scanmerge run here)
//   calib/     chessboard photographs for the calibration   (read by scancalib)
//              "Board Camera 1 Pose 01.bmp", "Turntable Camera 1 Rotacao 000.bmp", board.txt
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace scan {

// Stripe direction of a photograph set.  Vertical stripes are scanned along
// buffer rows, horizontal ones along columns.
enum class Direction { Horizontal, Vertical };
const char *directionName(Direction d);  // "Horizontal" / "Vertical"

// The four photographs of a set: the two colour patterns and their negatives.
enum class PhotoRole { Positivo1, Negativo1, Positivo2, Negativo2 };
const char *roleName(PhotoRole r);  // "Positivo 1", ...
// The four roles in the enum's order (pattern 1, its negative, pattern 2, its
// negative), for loops over a set.
constexpr PhotoRole kPhotoRoles[4] = {PhotoRole::Positivo1, PhotoRole::Negativo1, PhotoRole::Positivo2,
                                      PhotoRole::Negativo2};

// Which scan: the object word of every file name and the turntable angles.
// The default is the built-in scan: "Cavalo", 12 rotations 30 degrees apart.
// The step and every angle are whole degrees: the names hold "%03d" of an
// angle, so this is the one type of both for every program and tool.
struct ScanLayout {
  std::string object = "Cavalo";
  int rotations = 12;
  int stepDeg = 30;

  // The turntable angle of rotation i: i x step.
  int angleDeg(int rotation) const { return stepDeg * rotation; }
  // 0, step, 2 step, ... (rotations values).
  std::vector<int> anglesDeg() const;
};

// A step given as a number (a flag, a scene file) as the layout holds it: the
// number when it is a whole one from -360 to 360, else 0, which checkLayout
// refuses with the step's reason.
int wholeStepDeg(double stepDeg);

// Whether a layout can name a scan: at least one rotation, a step of 1 to 360
// whole degrees, rotations x step at most 360 (no view twice, every angle
// 0..359 fits "%03d"), an object word that is not empty and holds no '/' and
// no control character.  The failure's reason names the offending flag.
base::Status checkLayout(const ScanLayout &layout);

// Folders, relative to the working directory of the program that reads them.
extern const char *const kPhotoDir;        // "../cavalo/"  (from transV0/)
extern const char *const kCalibrationDir;  // "../transV0/" (from output/)

// Folder names inside a scan directory (for tools that lay a scan out).
extern const char *const kPhotoFolder;        // "cavalo"
extern const char *const kCalibrationFolder;  // "transV0"
extern const char *const kOutputFolder;       // "output"
extern const char *const kTruthFolder;        // "truth"

// "%03d" of a turntable angle, the rotation's label in every name.
std::string angleLabel(int angleDeg);

// "Cavalo Positivo 1 Camera 1 Rotacao 000 Vertical.bmp"
std::string photographName(const ScanLayout &layout, PhotoRole role, int camera, int angleDeg, Direction d);
// kPhotoDir + photographName
std::string photographPath(const ScanLayout &layout, PhotoRole role, int camera, int angleDeg, Direction d);

// "Cavalo Camera 1 Rotacao 000 Vertical.bmp": written by stripecode in its
// working directory ...
std::string codeImageName(const ScanLayout &layout, int camera, int angleDeg, Direction d);
// ... and read by stereomatch as kCalibrationDir + codeImageName.
std::string codeImagePath(const ScanLayout &layout, int camera, int angleDeg, Direction d);

// "Cavalo Camera 1 Rotacao 000 Vertical Mask.bmp": the set's mask of usable
// pixels (stripe_mark.h), written beside the stripe-code image by
// stripecode --mask-images ...
std::string maskImageName(const ScanLayout &layout, int camera, int angleDeg, Direction d);
// ... and read by stereomatch --dense as kCalibrationDir + maskImageName.
std::string maskImagePath(const ScanLayout &layout, int camera, int angleDeg, Direction d);

// "Camera 1 Rotacao 000 Vertical": a photograph set in messages.
std::string setLabel(int camera, int angleDeg, Direction d);

// "cam1.txt" / "cam2.txt" and "turntable.txt", and the same below kCalibrationDir.
std::string calibrationName(int camera);
std::string calibrationPath(int camera);
extern const char *const kTurntableName;
std::string turntablePath();
// "lens1.txt" / "lens2.txt" (lens_file.h), and the same below kCalibrationDir.
std::string lensName(int camera);
std::string lensPath(int camera);

// The reconstruction's outputs in its working directory.
std::string correspondenceTextName(int angleDeg);  // "correspondencia 000.txt"
std::string correspondencePlyName(int angleDeg);   // "correspondencia 000.ply"
extern const char *const kPairLogName;             // "pontos_correspondentes.txt"
// A dense run's point PLY gives each vertex, after float x, y, z, this uchar
// property: 1 where camera 1's pixel is a decoded stripe boundary, 0 where it
// lies between two.  A boundary run's PLY has x, y, z only.
extern const char *const kPlyBoundaryProperty;     // "boundary"

// The calibration photographs, in the folder kCalibPhotoFolder of a scan
// directory (or any folder given to scancalib): the board held at pose PP in
// front of both cameras at once, and the board standing on the turntable at
// turntable angle AAA; board.txt describes the board (board_file.h).
extern const char *const kCalibPhotoFolder;    // "calib"
std::string boardPhotoName(int camera, int pose);           // "Board Camera 1 Pose 01.bmp"
std::string turntablePhotoName(int camera, int angleDeg);   // "Turntable Camera 1 Rotacao 000.bmp"
extern const char *const kBoardDescriptionName;  // "board.txt"
// Pose numbers scancalib looks for: 1 .. kMaxBoardPoses.
constexpr int kMaxBoardPoses = 99;

// The model's outputs (scanmerge) in its working directory.
extern const char *const kModelPointsName;  // "model_points.ply"
extern const char *const kModelMeshName;    // "model_mesh.ply"

}  // namespace scan
