// Undoing the cameras' lenses in the photographs before they are decoded.
// With lens1.txt / lens2.txt (lens_file.h) in the working directory, the
// calibration folder, each photograph of that camera is resampled onto the
// ideal pinhole of the camera's calibration file (same focal length, the
// principal point at the integer half sizes): the stripe-code images are then
// those of that pinhole, the frame the reconstruction works in.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace stripecode {

// One camera's undistortion maps (OpenCV's fixed-point maps, ImageBuffer rows),
// built once for the lens's picture size.
struct Undistortion {
  bool active = false;
  int width = 0, height = 0;
  std::string lensName;  // "lens1.txt"
  std::vector<short> mapXY;
  std::vector<unsigned short> mapFraction;
};

struct LensSetup {
  Undistortion camera[2];  // cameras 1 and 2
  bool any() const { return camera[0].active || camera[1].active; }
};

// Reads the lens files of the working directory and builds their maps.  A
// camera without a lens file, or with one of no distortion centred on the
// pinhole's principal point, stays inactive.  Failures, in words for the
// user: "lens1.txt: REASON" (lens_file.h's reasons), "lens1.txt needs
// cam1.txt: not found" / "...: incomplete", "lens1.txt is for WxH
// photographs, cam1.txt for WxH", "lens1.txt: the undistortion module is
// unavailable".
base::Status loadLenses(LensSetup *out);

// Rows firstRow .. endRow - 1 of the ImageBuffer `dst` = the photograph
// `src` undistorted (both width x height, the maps' size; not the same
// block).  False when the module refuses.
bool undistortRows(const Undistortion &u, const unsigned char *src, unsigned char *dst, int width, int height,
                   int firstRow, int endRow);

}  // namespace stripecode
