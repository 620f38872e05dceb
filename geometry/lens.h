// A camera's lens distortion, in OpenCV's model (radial k1, k2, k3 and
// tangential p1, p2) on OpenCV's normalised coordinates: x = X / Z to the
// right, y = Y / Z DOWN, (X, Y, Z) the OpenCV camera frame, which is this
// system's camera frame turned by diag(1, -1, -1).  An ideal point (x, y) is
// seen at
//   r2 = x^2 + y^2,  radial = 1 + k1 r2 + k2 r2^2 + k3 r2^3
//   xd = x radial + 2 p1 x y + p2 (r2 + 2 x^2)
//   yd = y radial + p1 (r2 + 2 y^2) + 2 p2 x y
// that is at the photograph's OpenCV image point (cu + f xd, cv + f yd)
// (column, row from the top), f the camera's focal length in pixels.  The
// camera's ideal pinhole has the same f and its own principal point: the
// photograph undistorted onto that pinhole sees the same rays as the camera.
#pragma once

#include "geometry/camera.h"

namespace geometry {

// struct Lens (the coefficients, principal point and size) is in camera.h,
// beside the camera that holds it.

// The lens without distortion whose principal point is the pinhole's.
Lens idealLens(const Pinhole &k);

// Whether any coefficient is not zero.
bool hasDistortion(const Lens &lens);

// Whether the lens is one at all: the all-zero Lens, which has no
// photograph size, is a camera's "no lens" (its pictures are the pinhole's).
bool isLens(const Lens &lens);

// Whether the lens leaves the pinhole's pictures as they are: no distortion
// and the pinhole's own principal point.
bool isIdealFor(const Lens &lens, const Pinhole &k);

// The distorted normalised point of the ideal one (the model above).
void distortNormalised(const Lens &lens, double x, double y, double *xd, double *yd);
// The inverse by Newton's method from the distorted point; false (outputs
// unchanged) when it does not converge to 1e-12 within 50 steps, as beyond
// the radius where the distortion folds over.
bool undistortNormalised(const Lens &lens, double xd, double yd, double *x, double *y);

// The photograph's buffer position at which the camera with the ideal
// pinhole k and this lens sees what the pinhole sees at `ideal`.
BufferPixel photographFromIdeal(const Lens &lens, const Pinhole &k, BufferPixel ideal);
// The inverse; false (*ideal unchanged) where undistortNormalised fails.
bool idealFromPhotograph(const Lens &lens, const Pinhole &k, BufferPixel photograph, BufferPixel *ideal);

// The lens error of `estimate` against `truth` on the pinhole k: the largest
// distance in pixels between the photograph positions the two give to the
// same ideal position, over a grid of ideal positions covering the image
// (every 8 pixels and the edges).
double lensDifferencePx(const Lens &estimate, const Lens &truth, const Pinhole &k);

}  // namespace geometry
