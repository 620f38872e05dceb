// The scan simulator: renders the photograph sets of a complete turntable
// scan of the built-in object (simscene.h), lit by a projector with the BCSL
// stripe patterns (patterns.h), and writes them with the calibration files and
// the ground truth:
//   DIR/cavalo/"Cavalo <role> Camera <c> Rotacao <angle> <direction>.bmp"
//   DIR/transV0/cam1.txt, cam2.txt, turntable.txt (and lens1.txt, lens2.txt
//                with a lens, also copied into DIR/truth)
//   DIR/truth/scene.txt, camC_rotAAA.pts, camC_rotAAA_<direction>.crs
#pragma once

#include "base/reporter.h"
#include "base/status.h"
#include "scan/layout.h"
#include "tools/patterns.h"
#include "tools/simcamera.h"
#include "tools/simobject.h"

#include <string>
#include <vector>

namespace tools {

struct ScanSettings {
  int width = 1024, height = 768;  // camera images; the focal length scales with width
  double focalPx = 927.05801;      // focal length at width 1024
  // The object word at the start of every photograph's name, the rotations
  // and the turntable step: the layout the programs are given to read the scan.
  scan::ScanLayout layout;
  int stripePx = 22;               // stripe width in projector pixels (~ camera pixels)
  double noiseSigma = 0;           // sensor noise, grey levels (standard deviation)
  double ambient = 0;              // ambient light as a share of full projector light
  double blurSigma = 0;            // optical blur, pixels (Gaussian standard deviation)
  double crosstalk = 0;            // share of each colour channel leaking into the other two
  int supersample = 6;             // rays per axis for silhouette, shadow and crease pixels
  int edgeSupersample = 16;        // samples per axis for pixels on a stripe edge
  // Both cameras' lens distortion, OpenCV's k1 k2 p1 p2 k3 (lens.h); all zero:
  // ideal pinholes, and no lens files.
  double lens[5] = {0, 0, 0, 0, 0};
  unsigned long seed = 1;
  int threads = 0;                 // 0: up to 6, as many processors as are free
  // The object: empty for the built-in horse, else a PLY, OBJ or STL file
  // scaled by meshScale and set on the turntable top (simmesh.h).
  std::string meshFile;
  double meshScale = 1;
  SimMaterial material;
  double blackLevel = 0;           // grey levels every pixel holds in the dark
  // The rig's variations (makeRig): the cameras' distance apart, the depth
  // of the point both aim at (0: the turntable axis; nearer the cameras
  // means less convergence), extra turns of each camera in degrees (roll
  // about its viewing axis, pitch about its x axis, yaw about its y axis, in
  // that order after the aim), and the projector moved from its place.
  double baselineMm = 400;
  double aimZMm = 0;
  double cameraTurnDeg[2][3] = {{0, 0, 0}, {0, 0, 0}};
  Eigen::Vector3d projectorShiftMm = Eigen::Vector3d::Zero();
  // The step was given as a number that is not whole (or nan): layout.stepDeg
  // holds no angle the photographs could be named by (scan::wholeStepDeg).
  bool fractionalStep = false;

  // Whether the sizes, counts and amounts are in their ranges, the step
  // whole, and the turns and shift finite (the layout apart:
  // scan::checkLayout): "unusable settings" when one is not, the step's own
  // reason for a fractional step.
  base::Status check() const;
};

// The cameras, the projector and the two stripe layouts of a scan.
struct ScanRig {
  geometry::Camera camera[2];
  geometry::Camera projector;
  StripeLayout vertical, horizontal;
};

// The rig for the settings: two converging cameras baselineMm (~400 mm) apart, ~1.45 m
// from the object and ~250 mm above its centre (looking slightly down),
// rolled by 1 and -0.7 degrees and 30 mm apart in height, so the epipolar
// lines are slightly slanted; the projector between them with a square image
// holding exactly the b = 3 stripe field, stripePx projector pixels a stripe.
ScanRig makeRig(const ScanSettings &settings);

// Whether the settings give the cameras a lens.
bool hasLens(const ScanSettings &settings);
// Writes cam1.txt, cam2.txt and, with a lens, lens1.txt, lens2.txt of the
// rig's cameras into `folder` (ending in '/'); false when one can't be written.
bool writeCameraFiles(const std::string &folder, const ScanSettings &settings, const ScanRig &rig);

// Parses --lens's "k1,k2[,p1,p2,k3]" into lens[5] (the rest zero); false for
// any other count or a value that is not a finite number of magnitude <= 10.
bool parseLensCoefficients(const std::string &text, double lens[5]);


// Blurs an interleaved RGB float image (w x h) with a Gaussian of `sigma`
// pixels, separably, edges clamped.
void gaussianBlur(std::vector<float> &img, int w, int h, double sigma);
// Creates the folder `path` (one level); an existing folder is fine.  False,
// after its problem line to `report`, when it can't be made.
bool makeDir(const std::string &path, const base::Reporter &report);

// The simulator's worker threads: settings.threads when positive, else the
// processors free right now (base::defaultThreadCount), at most 6.
int simulatorThreads(const ScanSettings &settings);

// Renders and writes the whole scan into dir (created if needed).  Progress
// goes to standard error; returns false, after a message on standard error,
// when a folder or file can't be written or the settings are unusable (among
// them a layout that scan::checkLayout refuses).
bool simulateScan(const std::string &dir, const ScanSettings &settings, const base::Reporter &report);

}  // namespace tools
