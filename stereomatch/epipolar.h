// Epipolar geometry of the camera pair: essential and fundamental matrices,
// the intrinsic matrix of a camera in the search's pixel coordinates, and the
// epipolar line of a camera-a pixel in camera b's image.
//
// The 3x3 matrices sit in the upper-left block of a Matrix4 whose fourth row
// and column are the identity's.
#pragma once

#include "geometry/camera.h"
#include "geometry/matrix.h"
#include "geometry/vector.h"

namespace stereomatch {

// Essential matrix E = Rb * transpose(Ra) * [Ra * (eyeB - eyeA)]x from the
// world-to-camera rotations and the world camera centres (w = 1) of cameras a
// and b.  No normalisation; element (3, 3) is 1.  Equal centres give a zero
// 3x3 block.
geometry::Matrix4 computeEssential(geometry::Matrix4 Ra, geometry::Vector eyeA, geometry::Matrix4 Rb,
                                   geometry::Vector eyeB);

// Fundamental matrix F = inverse(Kb)^T * E * inverse(Ka) with E from
// computeEssential: (Kb Xb)^T F (Ka Xa) = 0 for the camera-frame coordinates
// Xa, Xb of any world point.  A singular K gives infinite / NaN elements.
geometry::Matrix4 computeFundamental(geometry::Matrix4 Ka, geometry::Matrix4 Ra, geometry::Vector eyeA,
                                     geometry::Matrix4 Kb, geometry::Matrix4 Rb, geometry::Vector eyeB);

// The pair's fundamental matrix in search coordinates: computeFundamental with
// K = searchIntrinsics(k, searchHeight) for both cameras and their poses, so
// camera a's search pixel p has the line F (p.x, p.y, 1) in camera b's search
// coordinates.
geometry::Matrix4 fundamentalInSearch(const geometry::Pinhole &ka, const geometry::Pose &a, const geometry::Pinhole &kb,
                                      const geometry::Pose &b, int searchHeight);

// A line a x' + b y' + c = 0 in camera b's search coordinates.
struct EpipolarLine {
  double a = 0, b = 0, c = 0;
};

// The epipolar line F (p.x, p.y, 1) of camera a's search pixel p, from F's
// upper-left 3x3 block; coefficients as computed, unscaled.
EpipolarLine epipolarLineOf(const geometry::Matrix4 &F, geometry::SearchPixel p);

// Intrinsic matrix taking camera-frame points (camera looking along -z, x
// right, y up) to homogeneous search coordinates (column, Hw - buffer row):
// [[-f, 0, cx], [0, f, Hw - cy], [0, 0, 1]] with cx = width / 2 and
// cy = height / 2 in integer arithmetic; Hw is the height in which the search
// measures rows (camera 2's height for both cameras).
geometry::Matrix4 intrinsicMatrix(double focal, int width, int height, int Hw);

// Epipolar line l = F * (x, y, 1) of the pixel (x, y) (search coordinates of
// camera a) in camera b's image, from F's upper-left 3x3 block: the points
// (x', y') with a*x' + b*y' + c = 0.  Coefficients as computed, unscaled.
void epipolarLine(double x, double y, geometry::Matrix4 F, double &a, double &b, double &c);

// The line of epipolarLine at the abscissas 0 and width:
// (x0, y0) = (0, -c / b), (x1, y1) = (width, -(a * width + c) / b).
// b = 0 gives IEEE infinities or NaN ordinates.
void epipolarLineEnds(double x, double y, geometry::Matrix4 F, int width, double &x0, double &y0, double &x1,
                      double &y1);

}  // namespace stereomatch
