// The C interface of the lens module (libstripescan_lens.so), looked up by
// name when the module is loaded (codecs.cpp).  Results: 0 done, 1 refused,
// 2 out of memory.  OpenCV works on the calling thread only, without a
// thread pool of its own: the callers have their workers.
#pragma once

extern "C" {

// The undistortion maps of one camera's photographs (lens_module.cpp):
// OpenCV's initUndistortRectifyMap from the photograph's camera matrix and
// distortion coefficients (k1 k2 p1 p2 k3, OpenCV's convention) onto the
// pinhole's camera matrix, both row by row in OpenCV's image frame, as
// OpenCV makes them: mapX[r * width + x], mapY[...] is the photograph's
// position (column, row from the top) that the pinhole's pixel in column x
// and row r from the top sees; both blocks width * height floats, the
// caller's.
int stripescanLensMaps(const double photoMatrix[9], const double coefficients[5], const double pinholeMatrix[9],
                       int width, int height, float *mapX, float *mapY);
}
