// The reconstruction run: calibrations, fundamental matrix, twelve rotations
// of stripe-code images to 3D points, and the fixed check pair.
//
// Inputs from "../transV0/" (cam1.txt, cam2.txt and the "Vertical" stripe-code
// images), outputs to the working directory.
#pragma once

#include <string>

#include "calibration.h"
#include "camera.h"
#include "dense_match.h"
#include "layout.h"
#include "matrix.h"
#include "vector.h"

struct ReconstructionOptions {
  // Worker threads over camera 1's rows (1 = in the calling thread).  The
  // output files and console lines do not depend on it.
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
  // Keep every written point in the view's list (cloudPoints); when false
  // the points are only counted, and a run holds no more than a few blocks
  // of rows' output at a time.
  bool keepCloud = true;
  // Which rotations and object word the stripe-code images are named by.
  scan::ScanLayout layout;
};

// The camera pair as the reconstruction uses it: the epipolar poses of both
// records (rotation3x3 and eye), and the fundamental matrix taking camera 1's
// search coordinates to lines in camera 2's, built for the records' current
// (nominal) sizes, in the single precision the search uses (F1f, Matrix4
// storage order).
struct StereoPair {
  geometry::Pose pose1, pose2;
  float F1f[16];
};

// Builds the pair from the two calibrated records; also stores F1f in the
// search's global fundamentalMatrix.
StereoPair prepareStereoPair(const Camera &cam1, const Camera &cam2);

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

// Runs the whole reconstruction.  Returns the program's exit status: 1 for a
// completed run (problems with single rotations are reported and skipped), 2
// when a calibration file is missing or incomplete or a stripe-code image's
// size differs from its calibration (then nothing more is printed and no
// output file is written), 5 when standard output or error can't be written
// (the rotations finished before are kept).  Each rotation's text file, PLY
// and pair log are replaced together once the rotation is complete; a
// rotation that fails (an image missing, a file that can't be created or
// written, no memory) leaves all three as they were.  `summary`, when given,
// receives the counts (no rotation completed after a whole-run failure).
int runReconstruction(const ReconstructionOptions &options, ReconstructionSummary *summary = nullptr);
