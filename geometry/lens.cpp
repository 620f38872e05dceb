/*
 * Moves pixel positions between a pinhole's ideal picture and the distorted photograph, and
 * measures how far two lenses disagree. Both directions pass through normalised coordinates with y
 * down, so buffer rows are flipped on the way in and again on the way out. The forward path
 * evaluates the model directly, while the way back solves it by iteration and can fail.
 */
#include "geometry/lens.h"

#include <algorithm>
#include <cmath>

namespace geometry {

namespace {

// Buffer rows count from the bottom, OpenCV rows from the top.
double cvRow(double bufferY, int height) { return height - 1 - bufferY; }

}  // namespace

Lens idealLens(const Pinhole &k) {
  Lens lens;
  lens.cu = k.cx;
  lens.cv = cvRow(k.cy, k.height);
  lens.width = k.width;
  lens.height = k.height;
  return lens;
}

bool hasDistortion(const Lens &l) { return l.k1 != 0 || l.k2 != 0 || l.p1 != 0 || l.p2 != 0 || l.k3 != 0; }

bool isLens(const Lens &l) { return l.width > 0 && l.height > 0; }

bool isIdealFor(const Lens &lens, const Pinhole &k) {
  const Lens ideal = idealLens(k);
  // The comparison is exact, and the lens's size takes no part in it.
  return !hasDistortion(lens) && lens.cu == ideal.cu && lens.cv == ideal.cv;
}

void distortNormalised(const Lens &l, double x, double y, double *xd, double *yd) {
  const double r2 = x * x + y * y;
  // Nested form of the polynomial: with k1 = -0.1 alone, (0.3, -0.2) gives r2 = 0.13 and radial
  // 0.987.
  const double radial = 1 + r2 * (l.k1 + r2 * (l.k2 + r2 * l.k3));
  *xd = x * radial + 2 * l.p1 * x * y + l.p2 * (r2 + 2 * x * x);
  *yd = y * radial + l.p1 * (r2 + 2 * y * y) + 2 * l.p2 * x * y;
}

bool undistortNormalised(const Lens &l, double xd, double yd, double *xOut, double *yOut) {
  // The distorted point is the first guess; without distortion it is already the answer and the
  // first pass returns it.
  double x = xd, y = yd;
  for (int step = 0; step < 50; ++step) {
    const double r2 = x * x + y * y;
    const double radial = 1 + r2 * (l.k1 + r2 * (l.k2 + r2 * l.k3));
    const double dRadial = l.k1 + r2 * (2 * l.k2 + 3 * r2 * l.k3);  // d radial / d r2
    double fx, fy;
    distortNormalised(l, x, y, &fx, &fy);
    fx -= xd;
    fy -= yd;
    // Jacobian of the model.
    const double a = radial + 2 * x * x * dRadial + 2 * l.p1 * y + 6 * l.p2 * x;
    const double b = 2 * x * y * dRadial + 2 * l.p1 * x + 2 * l.p2 * y;
    const double c = 2 * x * y * dRadial + 2 * l.p1 * x + 2 * l.p2 * y;
    const double d = radial + 2 * y * y * dRadial + 6 * l.p1 * y + 2 * l.p2 * x;
    const double det = a * d - b * c;
    // Near a singular Jacobian the step would blow up; the negated test also stops on NaN.
    if (!(std::fabs(det) > 1e-12)) return false;
    const double dx = (d * fx - b * fy) / det, dy = (a * fy - c * fx) / det;
    x -= dx;
    y -= dy;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    // The test is on the size of the step just applied, not on the remaining error, and the
    // outputs are written only here.
    if (std::fabs(dx) + std::fabs(dy) < 1e-12) {
      *xOut = x;
      *yOut = y;
      return true;
    }
  }
  return false;
}

BufferPixel photographFromIdeal(const Lens &l, const Pinhole &k, BufferPixel ideal) {
  // Subtracting two flipped rows leaves cy - ideal.y over the focal length: with cy 400 and focal
  // 1000, buffer row 100 becomes y = 0.3.
  const double x = (ideal.x - k.cx) / k.focalPx, y = (cvRow(ideal.y, k.height) - cvRow(k.cy, k.height)) / k.focalPx;
  double xd, yd;
  distortNormalised(l, x, y, &xd, &yd);
  return {l.cu + k.focalPx * xd, cvRow(l.cv + k.focalPx * yd, k.height)};
}

bool idealFromPhotograph(const Lens &l, const Pinhole &k, BufferPixel photograph, BufferPixel *ideal) {
  // Here the lens's principal point is taken off and the pinhole's is added back after the
  // inverse, the reverse of photographFromIdeal.
  const double xd = (photograph.x - l.cu) / k.focalPx, yd = (cvRow(photograph.y, k.height) - l.cv) / k.focalPx;
  double x, y;
  if (!undistortNormalised(l, xd, yd, &x, &y)) return false;
  *ideal = {k.cx + k.focalPx * x, cvRow(cvRow(k.cy, k.height) + k.focalPx * y, k.height)};
  return true;
}

double lensDifferencePx(const Lens &estimate, const Lens &truth, const Pinhole &k) {
  double worst = 0;
  auto at = [&](double x, double y) {
    const BufferPixel a = photographFromIdeal(estimate, k, {x, y}), b = photographFromIdeal(truth, k, {x, y});
    worst = std::max(worst, std::hypot(a.x - b.x, a.y - b.y));
  };
  // An empty size counts as 1, leaving the single sample (0, 0).
  const int w = std::max(1, k.width), h = std::max(1, k.height);
  for (int y = 0;; y = std::min(y + 8, h - 1)) {
    // Clamping the step puts the last column on the grid whatever the width: for 1023 the samples
    // end 1008, 1016, 1022.
    for (int x = 0;; x = std::min(x + 8, w - 1)) {
      at(x, y);
      if (x == w - 1) break;
    }
    if (y == h - 1) break;
  }
  return worst;
}

}  // namespace geometry
