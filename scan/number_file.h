// The small text files of numbers beside the calibration (turntable.txt,
// board.txt): a fixed count of numbers separated by any white space.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace scan {

// The largest magnitude of a length (mm) or a matrix entry in the rig's
// files: no bench-top scanner has a camera or an axis 10 km away, so a larger
// value is a broken file (and would overflow the geometry).
constexpr double kMaxRigValue = 1e7;

// Reads the first `count` numbers of `path` (anything after them is ignored).
// Only a regular file is read: a FIFO or a device is never opened for a
// blocking read.  Failure reasons: "not found" (missing, unreadable or not a
// regular file), "fewer than N numbers", "value K is not a number" (a word, a
// decimal comma).  Values may be infinite or not-a-number: the caller judges.
base::Result<std::vector<double>> readNumberFile(const std::string &path, int count);

}  // namespace scan
