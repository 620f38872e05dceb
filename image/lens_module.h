// The C interface of the lens module (libstripescan_lens.so), looked up by
// name when the module is loaded (codecs.cpp).  Results: 0 done, 1 refused,
// 2 out of memory.  OpenCV works on the calling thread only, without a
// thread pool of its own: the callers have their workers.
#pragma once

extern "C" {

// The undistortion of one camera's photographs (lens_module.cpp).  Builds
// the maps of OpenCV's initUndistortRectifyMap from the photograph's camera
// matrix and distortion coefficients (k1 k2 p1 p2 k3, OpenCV's convention)
// onto the pinhole's camera matrix, both row by row in OpenCV's image frame,
// and stores them for ImageBuffers (row 0 the bottom row) in the caller's
// blocks: mapXY 2 * width * height shorts, mapFraction width * height
// unsigned shorts (OpenCV's fixed-point maps).
int stripescanLensMaps(const double photoMatrix[9], const double coefficients[5], const double pinholeMatrix[9],
                       int width, int height, short *mapXY, unsigned short *mapFraction);
// Rows firstRow .. endRow - 1 of dst = src resampled through the maps,
// bilinear, black beyond the photograph; both ImageBuffers of width x height,
// the maps those of stripescanLensMaps for that size.
int stripescanLensRemap(const unsigned char *src, unsigned char *dst, int width, int height, const short *mapXY,
                        const unsigned short *mapFraction, int firstRow, int endRow);
}
