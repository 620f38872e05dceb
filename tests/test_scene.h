// A synthetic scan with a known answer, for the tests: a plane and a sphere
// on a turntable, seen by two calibrated converging cameras and lit by a
// projector of vertical stripes whose boundaries carry the codes 0 .. 35.
// It renders the stripe-code images ("Vertical": scanned along rows) that the
// decoder would write for a perfect decoding, and knows the true surface.
//
// World frame in millimetres, y up; the turntable turns about the y axis.
// Cameras follow the program's model: camera point = R (X - eye), looking
// along -z with x right and y up; pixel (column, buffer row) with buffer row 0
// at the bottom and the principal point (width / 2, height / 2) in integer
// halves.  Plain doubles throughout, independent of the program's geometry.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "geometry/camera.h"
#include "scan/calibration_file.h"

namespace tests {

// The scene's cameras and projector are geometry::Camera (no lens, the
// principal point at the integer half of the size); the scene computes its
// pictures with its own projection of their values.
struct TestScene {
  geometry::Camera cam1, cam2;
  geometry::Camera projector;  // stripes are lines of constant projector column
  double stripeStart, stripeStep;  // boundary k at projector column start + k * step
  int stripeCount;                 // codes 0 .. stripeCount - 1
  double planeDistance;            // backdrop: n . X = -planeDistance (n turns with the table)
  double sphereCentre[3];          // at rotation 0
  double sphereRadius;
};

// The scene used by the tests, with images of width x height for both cameras.
TestScene makeTestScene(int width, int height);

// The translation column the scene's calibration files carry in their 4x4
// matrix (scan/calibration_file.h), which the reader must drop.
const std::array<double, 3> kUnusedMatrixColumn4 = {11.5, -7.25, 3};

// Stripe-code image (ImageBuffer layout, 3 bytes a pixel, row 0 at the
// bottom) of camera `which` (1 or 2) at turntable angle angleDeg.  A pixel x
// of row y is marked (255, g, code) when a boundary lit by the projector and
// seen by the camera lies between columns x and x + 1 at x + g / 100 (g
// truncated).  `visibleInOther` (optional) counts the marks whose surface
// point the other camera also sees.
std::vector<unsigned char> renderStripeImage(const TestScene &scene, int which, double angleDeg,
                                             int *visibleInOther = nullptr);

// The decoder's mask image (stripe_mark.h's mask pixels) of camera `which`
// at angleDeg: usable where the pixel's centre sees a surface point the
// projector lights, in the columns renderStripeImage marks (4 .. W - 6).
std::vector<unsigned char> renderMaskImage(const TestScene &scene, int which, double angleDeg);

// Distance of the world point p to the surface (plane or sphere) at angleDeg.
double distanceToSurface(const TestScene &scene, double angleDeg, const double p[3]);

// Writes a scan for the program into its calibration folder below dir: cam1.txt, cam2.txt and
// the "Vertical" stripe-code images of both cameras for each angle in
// `angles` (saved as BMP, as the decoder saves them).  expectedPoints[i]
// receives, for angles[i], the number of camera 1 marks whose surface point
// camera 2 also sees.
void writeTestScan(const TestScene &scene, const std::string &dir, const std::vector<int> &angles,
                   std::vector<int> *expectedPoints = nullptr);

}  // namespace tests
