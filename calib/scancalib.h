// The scancalib program's work: reads the calibration photographs of a folder
// (layout.h's calibration names, board.txt), calibrates the rig
// (calibrate.h) and writes cam1.txt, cam2.txt and turntable.txt.
#pragma once

#include <string>

#include "calib/calibrate.h"

namespace calib {

// Runs the calibration of the photographs in photoDir into outDir (created
// when missing; one level).  Messages on standard output: one "Skipping" line
// per photograph left out, the figures of the fits, the files written.
// Progress on standard error.  Returns the exit status: 0 written; 2 unusable
// input (board.txt, too few views, a fit above the limit, a baseline off the
// stated one), nothing written; 1 a file could not be written, or OUT_DIR's
// parent folder does not exist (found before the fit).
int runScancalib(const std::string &photoDir, const std::string &outDir, const CalibrationOptions &options);

}  // namespace calib
