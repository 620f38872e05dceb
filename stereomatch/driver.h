// The reconstruction run: calibrations, fundamental matrix, twelve rotations
// of stripe-code images to 3D points, and the fixed check pair.
//
// Inputs from "../transV0/" (cam1.txt, cam2.txt and the "Vertical" stripe-code
// images), outputs to the working directory.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "base/ordered_work.h"
#include "base/reporter.h"
#include "base/status.h"
#include "stereomatch/calibration.h"
#include "geometry/camera.h"
#include "stereomatch/cloud.h"
#include "stereomatch/dense_match.h"
#include "scan/layout.h"
#include "geometry/matrix.h"
#include "geometry/vector.h"

namespace stereomatch {

struct ReconstructionOptions {
  // Worker threads (1 = in the calling thread): runReconstruction computes
  // rotations at once and shares out camera 1's rows to the threads left
  // over; reconstructRotation shares out the rows.  The output files and
  // console lines do not depend on it.
  int threads = 1;
  // true: per-rotation index of camera 2's boundaries; false: walk every
  // query's line column by column.  Both give the same matches.
  bool indexedSearch = true;
  // false: only decoded boundaries are paired (codes must be equal); true:
  // every pixel with a projector coordinate u between two boundaries is
  // paired with the point of camera 2's line where u takes its value, and
  // every boundary pixel left without a partner as in the boundary mode.
  // The same files are written either way; the dense PLY's vertices also
  // carry the uchar scan::kPlyBoundaryProperty.
  bool dense = false;
  dense::DenseMatchOptions denseOptions;
  // Camera 2's partner where the epipolar line crosses camera 2's boundary
  // curve, between the two rows the line passes between, and camera 2's row
  // the line's exact ordinate (findPrecisePartner; in the dense mode
  // refineDenseMatch); false: the walk's mark on one whole row.
  bool precise = false;
  // Keep every written point in the returned cloud; when false the points
  // are only counted.
  bool keepCloud = true;
  // Which rotations and object word the stripe-code images are named by.
  scan::ScanLayout layout;

  // Whether the settings can be run: at least one thread, a layout that
  // scan::checkLayout accepts, and dense settings within their ranges
  // (DenseMatchOptions::check); the failure says which, in the flags' words.
  base::Status check() const;
};

// The camera pair as the reconstruction uses it: both calibrated cameras
// (with their nominal sizes), and the fundamental matrix taking camera 1's
// search coordinates to lines in camera 2's, built for those sizes, in the
// single precision the search uses (F1f, Matrix4 storage order).
struct StereoPair {
  geometry::CalibratedCamera camera1, camera2;
  float F1f[16];
};

// The pair of two calibrated cameras.
StereoPair makeStereoPair(const geometry::CalibratedCamera &camera1, const geometry::CalibratedCamera &camera2);

// The pair of two calibrated records, as makeStereoPair gives it; also
// stores F1f in the search's global fundamentalMatrix.
StereoPair prepareStereoPair(const Camera &cam1, const Camera &cam2);

// Both calibration files read (camera 2's, then camera 1's) into the pair.
// `console` receives the readings' text in that order (see
// readCameraCalibration); fails when either file is missing or
// incomplete.
base::Result<StereoPair> readStereoPair(std::string &console);

// An image of one camera and rotation as the image layer loads it (an
// ImageBuffer, owned); empty when there is none.
struct CodeImage {
  std::unique_ptr<unsigned char, decltype(&std::free)> pixels{nullptr, &std::free};
  int width = 0, height = 0;
  const unsigned char *data() const { return pixels.get(); }
  explicit operator bool() const { return pixels != nullptr; }
};

// What one rotation is reconstructed from: both cameras' Vertical
// stripe-code images (of the pair's nominal sizes) and, for the dense mode,
// the decoder's mask images beside them (empty: none).
struct RotationImages {
  CodeImage code1, code2;
  CodeImage mask1, mask2;
};

// One rotation's reconstruction: its points (world, in the order of the
// files; only when the options keep the cloud), their count, the three
// output files' contents -- the correspondence text lines, the pair log, the
// PLY's vertex records (float x, y, z little-endian, with the dense mode's
// uchar boundary when boundaryProperty) -- and the rejection lines of
// standard output, all in camera 1's row order.  text and pairLog stay empty
// when reconstructRotation handed them to a RotationTextSink.
struct RotationPoints {
  std::vector<geometry::Point3> pointsWorld;
  size_t count = 0;
  std::string text, pairLog, plyVertices;
  bool boundaryProperty = false;
  std::string console;
  // The threads it asked for and those that computed it (fewer when the
  // system refused more).
  int threadsWanted = 1, threadsUsed = 1;
};

// Where a rotation's pair-log and correspondence text go, piece by piece in
// camera 1's row order, instead of into RotationPoints' pairLog and text.
using RotationTextSink = std::function<void(const std::string &pairLog, const std::string &text)>;

// Pairs and triangulates one rotation.  Fails only when memory runs out.
// Does not print or touch a file; with `textSink` (not empty) the pair log
// and the correspondence text are handed to it as they come and the result's
// pairLog and text stay empty.  With `sharing`, camera 1's rows are computed
// as a job of it (by this thread and its helpers) instead of on
// options.threads threads of its own.
base::Result<RotationPoints> reconstructRotation(const StereoPair &pair, const RotationImages &images,
                                                 const ReconstructionOptions &options,
                                                 const RotationTextSink &textSink = {},
                                                 base::SharedBlocks *sharing = nullptr);

// The PLY file of a rotation's points: header and vertices.
std::string rotationPlyBytes(const RotationPoints &points);

// What a run did: the layout's rotations, the rotations whose two images were
// read and whose outputs were all written, and the points written.
struct ReconstructionSummary {
  int rotations = 0;
  int completed = 0;
  long points = 0;
};

// "stereomatch: 12 of 12 rotations, N points", without a line end.
std::string summaryLine(const ReconstructionSummary &summary);

// What to do after a run that reconstructed no rotation, without a line end:
// decode first when ../transV0/ holds no stripe-code image of the layout's
// first rotation, else check the names (--object, --rotations, --step).
std::string nothingReconstructedHint(const scan::ScanLayout &layout);

// How a run ended: it went through every rotation (problems with single
// rotations are reported and skipped); a calibration file is missing or
// incomplete or a stripe-code image's size differs from its calibration
// (then nothing more is printed and no output file is written); standard
// output or error can't be written (the rotations finished before are kept).
enum class RunEnd { Completed, BadInput, ConsoleFailed };

// What a run gives: how it ended, its counts (no rotation completed after a
// whole-run failure), the cloud of the points written (the points kept
// when options.keepCloud) and the pair it was computed with.
struct ReconstructionRun {
  RunEnd end = RunEnd::BadInput;
  ReconstructionSummary summary;
  PointCloud cloud;
  StereoPair pair{};
};

// Runs the whole reconstruction.  Each rotation's text file, PLY and pair
// log are replaced together once the rotation is complete; a rotation that
// fails (an image missing, a file that can't be created or written, no
// memory) leaves all three as they were.  The run's console text goes to
// `report`: as messages the calibration readings, the "RW: %d " / "LW: %d "
// lines, the problem and rejection lines and the check pair's line; as
// progress each completed rotation's count and the points written.  The run
// stops when report.broken().
ReconstructionRun runReconstruction(const ReconstructionOptions &options, const base::Reporter &report);

}  // namespace stereomatch
