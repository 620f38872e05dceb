// Whether a rotation's point file belongs to the scan the merge is asked
// for: points of another object, or points older than the stripe-code
// images or calibration they were computed from, must not make a model.
#pragma once

#include <string>

#include "scan/layout.h"
#include "base/status.h"

namespace model {

// Checks the point file `pointPath` of rotation `angleDeg` against the files
// below scan::kCalibrationDir.  Fails, with the reason and what to do, when
// the object's camera 1 Vertical stripe-code image of the rotation is absent
// but one of another object word is there (the points are of that object),
// or when the point file is older than that image or than cam1.txt/cam2.txt
// (it was computed before they changed).  A folder with no stripe-code image
// of the rotation at all tells nothing and passes.
base::Status checkPointSource(const scan::ScanLayout &layout, int angleDeg, const std::string &pointPath);

}  // namespace model
