// Points for the pixels of a thin round part that stripe interpolation can't
// fill: a leg, a neck or the end of a body seen from the side shows one or
// two stripes on a row, and inside a lone stripe u curves with the surface in
// a way nothing on the row shows, so a straight fill of u (or a straight line
// in 3D between the two boundary points) lies inside the surface by up to
// c^2 / 8R: about 2 mm for a 30 mm stripe across a 55 mm radius.
//
// With the decoder's mask of usable pixels, a run of usable pixels on one of
// camera 1's buffer rows (a stretch) ends where the object's outline is.  The
// viewing rays through the stretch's outer pixel edges, x = a - 0.5 and
// x = b + 0.5, are then tangent to the part there, and a round cross-section
// is a circle (a sphere's great circle, in the plane of the row's rays)
// tangent to both: its centre lies on the bisector m of the two rays at some
// distance t from the camera centre, with radius t sin(half the rays'
// angle).  That leaves one unknown, t.  Each of the stretch's boundary points
// (already triangulated) gives the t of the circle through it on its near
// side; the stretch's t is their median, and the stretch is taken as round
// only when every boundary point lies within `toleranceMm` of that circle.
// Then each of its pixels that has no point yet gets the nearer
// intersection of its viewing ray with the circle.
//
// A stretch whose end is not a silhouette (a shadow's edge, or a part in front
// of it) breaks the tangency: the test on the boundary points is what keeps
// such stretches out, so it needs at least `minBoundaryPoints` of them.  Each
// fitted point is then checked in camera 2 (confirmedByCamera2): a point
// whose depth is off by a good part of a stripe lands in another stripe
// there, or off the object.  Each
// fitted point is then checked in camera 2 (confirmedByCamera2): a point
// whose depth is off by a good part of a stripe lands in another stripe
// there, or off the object.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/camera.h"
#include "geometry/vector.h"

namespace stereomatch {

namespace dense {

struct RoundSectionOptions {
  // Largest distance (mm) of a stretch's boundary point from the fitted
  // circle; 0: no stretch is filled.
  double toleranceMm = 1.0;
  // With one, nothing checks the circle, and points of parts that are not
  // round lie far off.
  int minBoundaryPoints = 2;
  // Stretches narrower than this (pixels) are left alone.
  int minStretchPx = 5;
};

// A point of the row that is already known: camera 1's column, the world
// point, and whether the pixel is a decoded boundary (only those are fitted).
struct RowPoint {
  int column = 0;
  geometry::Vector pointWorld{};
  bool onBoundary = false;
};

// A point the fit gives: camera 1's pixel centre (column, the row) and the
// world point.
struct SectionPoint {
  int column = 0;
  geometry::Vector pointWorld{};
};

// The fitted points of buffer row `row` of camera 1 (pinhole k, pose),
// W pixels wide: maskRow is the row of the decoder's mask image (3 bytes a
// pixel), codeRow the same row of the stripe-code image (its boundary pixels
// get no fitted point), known the row's points in increasing column.  Only
// pixels without a known point are returned, by increasing column, each in
// front of the camera with finite coordinates.
std::vector<SectionPoint> fitRoundSections(const geometry::Pinhole &k, const geometry::Pose &pose, int row,
                                           const std::uint8_t *maskRow, const std::uint8_t *codeRow, int W,
                                           const std::vector<RowPoint> &known, const RoundSectionOptions &options);

// The codes of the decoded boundaries nearest to column x on either side in
// one stripe-code row (3 bytes a pixel), looking no further than the row's
// usable pixels around x when maskRow is given; -1 where there is none.
struct StripeAround {
  int left = -1, right = -1;
};
StripeAround stripeAround(const std::uint8_t *codeRow, const std::uint8_t *maskRow, int W, int x);

// Whether camera 2 confirms a fitted point of camera 1's pixel (x1, row):
// camera 2 sees it at buffer position seen2 inside its W2 x H2 image, on a
// usable pixel of its mask when mask2 is given, and the pixel's nearest
// boundaries share a code (on the same side) with camera 1's pixel's, so the
// point lies in the same projector stripe in both views.  code1Row and
// mask1Row are camera 1's row (mask1Row may be null); code2 and mask2 whole
// images in ImageBuffer layout.
bool confirmedByCamera2(const std::uint8_t *code1Row, const std::uint8_t *mask1Row, int W1, int x1,
                        const std::uint8_t *code2, const std::uint8_t *mask2, int W2, int H2,
                        geometry::BufferPixel seen2);

}  // namespace dense

}  // namespace stereomatch
