// The reconstruction run: calibrations, fundamental matrix, twelve rotations
// of stripe-code images to 3D points, and the fixed check pair.
//
// Inputs from "../transV0/" (cam1.txt, cam2.txt and the "Vertical" stripe-code
// images), outputs to the working directory.
#pragma once

#include <string>

struct ReconstructionOptions {
  // Worker threads over camera 1's rows (1 = in the calling thread).  The
  // output files and console lines do not depend on it.
  int threads = 1;
  // true: per-rotation index of camera 2's boundaries; false: walk every
  // query's line column by column.  Both give the same matches.
  bool indexedSearch = true;
};

// Runs the whole reconstruction.  Returns the program's exit status: 1 for a
// completed run (problems with single rotations are reported and skipped), 2
// when a calibration file is missing or incomplete (then nothing more is
// printed and no output file is written).
int runReconstruction(const ReconstructionOptions &options);

// Worker count: `requested` when positive, else the positive integer in
// `envValue` (STEREOMATCH_THREADS) when there is one, else the hardware's
// thread count (at least 1).  An unusable envValue is reported on standard
// error and ignored.
int chooseThreadCount(int requested, const char *envValue);
