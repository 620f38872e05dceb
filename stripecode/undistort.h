// Undoing the cameras' lenses in the photographs before they are decoded.
// With lens1.txt / lens2.txt (lens_file.h) in the working directory, the
// calibration folder, each photograph of that camera is resampled onto the
// ideal pinhole of the camera's calibration file (same focal length, the
// principal point at the integer half sizes): the stripe-code images are then
// those of that pinhole, the frame the reconstruction works in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace stripecode {

// Where one pixel of the undistorted picture is sampled in the photograph:
// `offset` the byte of its bottom-left neighbour in the ImageBuffer (the
// other three at + 3, + 3 * width, + 3 * width + 3) and the bilinear weights
// of the four (bottom-left, bottom-right, top-left, top-right) in 1/32768,
// adding up to 32768; offset -1: beyond the photograph, black.
struct LensTap {
  std::int32_t offset = -1;
  std::uint16_t weight[4] = {0, 0, 0, 0};
};
// A pixel whose neighbours lie partly beyond the photograph (those count as
// black): its index in the picture and its position (column, buffer row).
struct LensEdgeTap {
  std::int32_t pixel = 0;
  float x = 0, y = 0;
};

// One camera's undistortion, built once for the lens's picture size: a tap a
// pixel (ImageBuffer rows), and the pixels at the photograph's edges in
// increasing order.
struct Undistortion {
  bool active = false;
  int width = 0, height = 0;
  std::string lensName;  // "lens1.txt"
  std::vector<LensTap> taps;
  std::vector<LensEdgeTap> edges;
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
// `src` undistorted, bilinear, black beyond the photograph (both width x
// height, the maps' size; not the same block).  The weights keep the
// positions far finer than OpenCV's remap, which rounds them to 1/32 pixel
// and so moves the precise crossings (0.036 mm median distance instead of
// 0.026 on the default scan through k1 = -0.25, k2 = 0.1).  False for another
// size.
bool undistortRows(const Undistortion &u, const unsigned char *src, unsigned char *dst, int width, int height,
                   int firstRow, int endRow);

}  // namespace stripecode
