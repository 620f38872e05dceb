// Simulated scans for the benchmarks, made once and kept between runs.
//
// A scan is rendered by the scan simulator (a real process) into
// <data>/scan_<W>x<H>_r<R>/ with its cavalo/ and transV0/ folders; the data
// folder is $STRIPESCAN_BENCH_DATA, else the build tree's bench-data/.  A
// folder that already holds a finished scan is reused as it is.
#pragma once

#include <string>

#include "scan/layout.h"

namespace bench {

// Folder of a simulated scan of width x height pixels with `rotations`
// turntable rotations (30 degrees apart), rendered if needed.  Ends the
// program with a message on standard error when the simulator fails.
std::string simulatedScan(int width, int height, int rotations);

// Folder <scan>/decoded/ holding the decoder's stripe-code images of the scan
// (the decoder run as a process in that folder), made if needed.  Ends the
// program with a message when the decoder leaves images missing.
std::string decodedScan(const std::string &scanDir);

// The path of one photograph of the scan in <scan> (its photograph folder and
// name as scan/layout.h lays them out).
std::string scanPhotograph(const std::string &scanDir, scan::PhotoRole role, int camera, int angle,
                           bool horizontal);

// The path of one stripe-code image in a decoded folder.
std::string codeImageOf(const std::string &decodedDir, int camera, int angle, bool horizontal);

// Loads an image with the linked image layer or ends the program with a
// message on standard error.  The caller frees the buffer.
unsigned char *loadOrDie(const std::string &path, int &width, int &height);

}  // namespace bench
