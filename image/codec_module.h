// The C interface of the codec module (libstripescan_codecs.so), looked up
// by name when the module is loaded (codecs.cpp).  Results: 0 done,
// 1 undecodable or unencodable, 2 out of memory.
#pragma once

#include <cstddef>

extern "C" {

// See image::codecDecode.  *block, *width, *height are set only on 0.
int stripescanCodecDecode(const char *path, const unsigned char *bytes, size_t size, unsigned char **block,
                          int *width, int *height);

// Encodes an ImageBuffer; on 0, *encoded is a malloc'd block of *size bytes.
int stripescanCodecEncode(const char *extension, const unsigned char *buffer, int height, int width,
                          unsigned char **encoded, size_t *size);
}

extern "C" {

// The undistortion of one camera's photographs (lens_module.cpp, in the same
// module).  Builds the maps of OpenCV's initUndistortRectifyMap from the
// photograph's camera matrix and distortion coefficients (k1 k2 p1 p2 k3,
// OpenCV's convention) onto the pinhole's camera matrix, both row by row in
// OpenCV's image frame, and stores them for ImageBuffers (row 0 the bottom
// row) in the caller's blocks: mapXY 2 * width * height shorts, mapFraction
// width * height unsigned shorts (OpenCV's fixed-point maps).  0 done,
// 1 refused, 2 out of memory.
int stripescanLensMaps(const double photoMatrix[9], const double coefficients[5], const double pinholeMatrix[9],
                       int width, int height, short *mapXY, unsigned short *mapFraction);
// dst = src resampled through the maps, bilinear, black beyond the
// photograph; both ImageBuffers of width x height.  0 done, 1 refused.
int stripescanLensRemap(const unsigned char *src, unsigned char *dst, int width, int height, const short *mapXY,
                        const unsigned short *mapFraction);
}
