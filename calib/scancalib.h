// The scancalib program's work: reads the calibration photographs of a folder
// (layout.h's calibration names, board.txt), calibrates the rig
// (calibrate.h) and writes cam1.txt, cam2.txt and turntable.txt.
#pragma once

#include <string>

#include "base/reporter.h"
#include "calib/calibrate.h"

namespace calib {

// How a run ended: the files were written; unusable input (board.txt, too
// few views, a fit above the limit, a baseline off the stated one), nothing
// written; a file could not be written, or OUT_DIR's parent folder does not
// exist (found before the fit); or the console could no longer be written
// (report.broken()), before anything was written.
enum class CalibrationEnd { Written, BadInput, NotWritten, ConsoleFailed };

// Runs the calibration of the photographs in photoDir into outDir (created
// when missing; one level).  Messages to `report`: one "Skipping" line per
// photograph left out, the figures of the fits, the files written; progress
// lines too.  Prints nothing itself.
CalibrationEnd runScancalib(const std::string &photoDir, const std::string &outDir, const CalibrationOptions &options,
                            const base::Reporter &report);

// Sizes the thread pool that runs OpenCV's parallel loops (the corner search,
// the blur, the fits) to `threads` threads, the calling one among them (1:
// no pool, every loop on the caller), before its first use would start one
// of the machine's size.  Returns the count OpenCV then reports.
int useThreads(int threads);

}  // namespace calib
