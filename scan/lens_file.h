// The lens file of one camera (lens1.txt, lens2.txt beside cam1.txt /
// cam2.txt), optional: a camera without one has no distortion.  Nine numbers,
// any white space, written as one line of seven and one of two:
//   k1 k2 p1 p2 k3   OpenCV's distortion coefficients on normalised
//                    coordinates (x right, y down; lens.h gives the model)
//   cu cv            the photographs' principal point, OpenCV image point
//                    (column, row from the top, pixels)
//   width height     the photographs' size in pixels
// The focal length is the calibration file's: undistorting a photograph with
// it gives the picture of the calibration file's ideal pinhole.
#pragma once

#include <optional>
#include <string>

#include "geometry/lens.h"
#include "base/status.h"

namespace scan {

// Reads `path`.  Failure reasons: "not found", "fewer than 9 numbers", "value
// N is not a number", "value N is not finite", "a distortion coefficient is
// beyond 100", "the size is not 1 .. 999999 pixels", "the principal point is
// outside the picture".  Anything after the ninth number is ignored.
base::Result<geometry::Lens> readLensFile(const std::string &path);

// The lens file being optional: empty when nothing is at `path`, else
// readLensFile's lens or its reason (so a directory or a FIFO there is a
// failure, not "no lens").
base::Result<std::optional<geometry::Lens>> readOptionalLensFile(const std::string &path);

// The lens to apply for the camera whose calibration file
// (`calibrationPath`) gives the pinhole of focal length focalPx and size
// width x height: empty when the lens leaves that pinhole's pictures as they
// are.  Failure: "LENSPATH is for WxH photographs, CALIBRATIONPATH for WxH".
base::Result<std::optional<geometry::Lens>> lensForPinhole(const geometry::Lens &lens, const std::string &lensPath,
                                                           const std::string &calibrationPath, double focalPx,
                                                           int width, int height);

// The file's text, every value with 17 significant digits.
std::string lensText(const geometry::Lens &lens);

// Writes lensText under a temporary name and renames it over `path`.
base::Status writeLensFile(const std::string &path, const geometry::Lens &lens);

}  // namespace scan
