// Accuracy of a reconstruction of a simulated scan, measured against the
// simulator's ground truth (scansim.h, simtruth.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "geometry/camera.h"
#include "scan/layout.h"
#include "tools/simtruth.h"

namespace tools {

// Distances (mm) of reconstructed points to the true surface.
struct DistanceStats {
  long points = 0;
  double rms = 0, median = 0, p95 = 0, max = 0;
  double beyond1 = 0, beyond5 = 0;  // shares of points farther than 1 mm, 5 mm
};

// Stripe-code marks compared with the exact boundary crossings.
struct MarkStats {
  long marks = 0;         // decoded marks (red 255, not the invalid colour)
  long invalid = 0;       // (0, 255, 255) marks
  long rightCode = 0;     // marks next to a true crossing with the same code
  long unmatched = 0;     // marks with no true crossing within 1.5 px on their scan line
  long crossings = 0;     // true crossings on the scan lines
  long found = 0;         // true crossings that got a mark with the right code
  double subpixelRms = 0; // position error of the right-code marks, pixels
  double subpixelMax = 0;
  // The projector coordinate u that dense matching interpolates between the
  // vertical images' boundaries (projector_coordinate.h, default options),
  // against the exact one, at the pixel centres that carry a u (boundary
  // pixels, sampled off their centres, left out).
  long uPixels = 0;       // pixels with a u and a true coordinate
  double uRms = 0;        // stripe units
  double uBeyondTenth = 0;  // share of those pixels off by more than 0.1 stripe
};

struct RotationReport {
  int angleDeg = 0;
  bool pointsRead = false;  // the correspondence file was there
  DistanceStats distance;
  MarkStats marks;
  std::vector<double> distances;  // every point's distance (for the overall figures)
  std::vector<double> errors;     // every right-code mark's position error
  std::vector<double> uErrors;    // every interpolated pixel's u error
};

struct ScanReport {
  std::vector<RotationReport> rotations;
  DistanceStats distance;  // all rotations
  // The design's floor: every true crossing of camera 1's vertical stripes
  // paired with camera 2's true crossing of the same boundary on the row
  // nearest to the true epipolar line, both columns truncated to hundredths
  // as the stripe-code image stores them, triangulated with the true
  // calibration (truth/ when there, else transV0/); points = 0 when it
  // could not be computed.
  DistanceStats floor;
  MarkStats marks;
  std::string problems;    // one line per missing or unreadable file
  scan::ScanLayout scene;  // from the scene file
};

// Statistics of a list of distances (absolute values taken).
DistanceStats distanceStats(std::vector<double> distances);

// The floor's distances (mm) of one rotation: camera 1's and camera 2's
// true vertical crossings, each camera 1 crossing paired with the camera 2
// crossings of its code that lie within half a row of its epipolar line
// (the one nearest the true surface kept), both columns truncated to
// hundredths, triangulated as stereomatch triangulates; measured as
// `distanceOf` says.  Empty when a file is missing.
struct FloorCameras {
  // Cameras 1 and 2 as stereomatch triangulates (scan::calibratedCamera:
  // the pose of the file's 4x4 block).
  geometry::Camera camera[2];
};
// Reads DIR/cam1.txt and DIR/cam2.txt; false when either is unusable.
bool readFloorCameras(const std::string &dir, FloorCameras &cameras);
std::vector<double> floorDistances(const FloorCameras &cameras, const std::vector<TruthCrossing> &camera1,
                                   const std::vector<TruthCrossing> &camera2,
                                   const std::function<double(double x, double y, double z)> &distanceOf);

// Reads DIR/truth (scene.txt and the crossing files), the stripe-code images
// "Cavalo Camera N Rotacao AAA Vertical.bmp"/"Horizontal.bmp" from
// DIR/transV0 and the files "correspondencia AAA.txt" from outputDir.  A file
// that is missing or unreadable is noted in `problems` and counts as empty.
// Returns false, with a message in `problems`, when the scene file is missing
// or unusable.
bool buildScanReport(const std::string &scanDir, const std::string &outputDir, ScanReport &report);

// The report as a table, one line per rotation and an overall line.
std::string formatScanReport(const ScanReport &report);

// What the table's columns mean, one line per column (or pair of columns).
std::string scanReportLegend();

// Targets on a scan: minimum share of right codes, maximum sub-pixel RMS,
// maximum median and 95th percentile distance, maximum share beyond 5 mm,
// minimum points in every rotation.
struct ScanTargets {
  double minRightCode = 0.97;
  double maxSubpixelRms = 0.15;
  double maxMedian = 0.5;
  double maxP95 = 2.5;
  double maxBeyond5 = 0.02;
  long minPointsPerRotation = 1;

  // Whether every target is a finite number (any one is, even one no scan
  // can meet; nan or infinity would make its comparison meaningless); the
  // failure names the flag.
  base::Status check() const;
};

// One line per missed target; empty when all are met.
std::string missedTargets(const ScanReport &report, const ScanTargets &targets);

}  // namespace tools
