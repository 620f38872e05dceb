// Stripe correspondence: for a coded pixel of camera 1, the pixel of camera 2
// on its epipolar line that carries the same decoded stripe boundary.
//
// Camera 2's stripe-code image is an ImageBuffer of width W and height H
// (pixel (i, r) at byte (r * W + i) * 3, buffer row 0 at the bottom).  A pixel
// is a decoded boundary when its red byte is 255; its blue byte is the code
// and its green byte the sub-pixel position in hundredths.  The line lives in
// (column, H - buffer row); both cameras' rows are measured from camera 2's H.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/camera.h"
#include "stereomatch/cloud.h"
#include "stereomatch/epipolar.h"

namespace stereomatch {

// The pair's fundamental matrix in single precision, Matrix4 storage order
// (column after column); written once by the driver.
extern float fundamentalMatrix[16];

// The walk's line in camera 2's image, in single precision: the points
// (column, y') with a * column + b * y' + c = 0, y' = H - buffer row.
struct WalkLine {
  float a, b, c;
};

// The line of camera 1's buffer position `query` (column, buffer row, the row
// measured from camera 2's height H), narrowed as the walk holds it.
WalkLine walkLineOf(const float *matrix, geometry::BufferPixel query, int H);

// The query's line in double precision, before the narrowing (what
// walkLineOf narrows, and what the partners between rows follow).
EpipolarLine queryLineOf(const float *matrix, geometry::BufferPixel query, int H);

// l narrowed as the walk holds it: walkLineOf is narrowWalkLine of queryLineOf.
inline WalkLine narrowWalkLine(const EpipolarLine &l) {
  return WalkLine{static_cast<float>(l.a), static_cast<float>(l.b), static_cast<float>(l.c)};
}

// Buffer row of camera 2 that the walk samples at column i: H - floor(y'(i)),
// or NaN when y'(i) is not a finite number in float range.  Monotone in i:
// every step (multiply, add, divide, floor, narrowing) rounds monotonically.
// Inline: the dense search takes several a query.
inline float walkRow(const WalkLine &l, int i, int H) {
  const double t = -(static_cast<double>(l.a) * i + static_cast<double>(l.c)) / static_cast<double>(l.b);
  if (!(t > -1e30 && t < 1e30)) return NAN;
  // Search ordinate back to a buffer row (geometry::toBuffer, in single precision).
  const float yp = static_cast<float>(std::floor(t));
  return static_cast<float>(H) - yp;
}

// Walks the epipolar line of camera 1's pixel `query` (x = column, y = buffer
// row; z not read) column by column, i = 0 .. W - 1, sampling buffer row
// H - floor(y'(i)), and returns the first decoded boundary with this code:
// (column, buffer row, green byte).  No match: x = -1, y = -1.  Rows outside
// the image and non-finite samples are skipped; nothing is printed.
geometry::Point3 findStripeMatch(const float *matrix, int code, geometry::Point3 query, int W, int H,
                                 const unsigned char *image);

// Camera 2's decoded boundaries by buffer row, and within a row by code and
// then column, built once per image: 4 bytes a mark and 4 a row, whatever
// the codes.  The image must stay alive and unchanged while the index is used.
struct StripeIndex {
  int width = 0;
  int height = 0;
  const unsigned char *image = nullptr;
  std::vector<uint32_t> rowStart;  // row r's marks are keys[rowStart[r] .. rowStart[r + 1])
  std::vector<uint32_t> keys;      // code << 24 | column, increasing within a row
};

// Fills `index` for the image of size W x H (no allocation for W or H <= 0,
// or W >= 2^24).  Throws std::bad_alloc when the marks don't fit in memory.
void buildStripeIndex(StripeIndex &index, const unsigned char *image, int W, int H);

// The same result as findStripeMatch on index's image, bit for bit, found by
// visiting only the rows the line crosses and, in each, only the marks with
// the query's code.
geometry::Point3 findStripeMatchIndexed(const float *matrix, int code, geometry::Point3 query,
                                        const StripeIndex &index);

// Camera 2's partner of camera 1's boundary at the exact epipolar ordinate,
// in buffer pixels (column with its fraction, row not rounded).
struct PrecisePartner {
  bool found = false;
  double column = 0, row = 0;
};

// Where camera 2's line l (search coordinates, the rows measured from H)
// meets a curve known by one column on each buffer row: columnOnRow(r, x)
// gives the curve's column on row r near column x (NaN: none there).  The
// curve is taken as straight between the two rows the line passes between;
// starting at column x, the crossing is followed over at most four pairs of
// rows, each step at most 3 columns.  Not found when a row has no column,
// the line is parallel to the curve or leaves the image.
// A template, inline: the dense mode calls it for every point, with a
// callable the compiler can see through.
template <typename ColumnOnRow>
PrecisePartner meetCurve(const EpipolarLine &l, int H, double x, const ColumnOnRow &columnOnRow) {
  PrecisePartner none;
  if (!(std::fabs(l.b) > 0) || H < 2) return none;
  // The line's buffer row at column x: H - y'(x), y'(x) = -(a x + c) / b.
  const auto rowAt = [&](double at) { return H + (l.a * at + l.c) / l.b; };
  const double slope = l.a / l.b;  // rows per column along the line
  for (int step = 0; step < 4; ++step) {
    const double row = rowAt(x);
    if (!(row >= 0 && row <= H - 1)) return none;
    const int r0 = std::min(static_cast<int>(std::floor(row)), H - 2);
    const double X0 = columnOnRow(r0, x);
    if (std::isnan(X0)) return none;
    const double X1 = columnOnRow(r0 + 1, X0);
    if (std::isnan(X1)) return none;
    // The curve X(row) = X0 + (row - r0) dX meets the line row(x') = row +
    // slope (x' - x): one linear equation in x'.
    const double dX = X1 - X0;
    const double denominator = 1 - slope * dX;
    if (!(std::fabs(denominator) > 1e-6)) return none;
    const double next = (X0 + (row - slope * x - r0) * dX) / denominator;
    if (!(std::fabs(next - x) <= 3)) return none;
    x = next;
    const double nextRow = rowAt(x);
    if (nextRow >= r0 && nextRow <= r0 + 1) {
      PrecisePartner p;
      p.found = true;
      p.column = x;
      p.row = nextRow;
      return p;
    }
  }
  return none;
}

// Where camera 1's boundary at buffer position (x1 with its fraction, y1)
// meets camera 2's boundary curve of the same code: the curve runs through
// the sub-pixel marks of that code on consecutive rows and is taken as
// straight between two rows; the line is the query's own (from its sub-pixel
// column, in double precision).  `walk` is findStripeMatch's answer, on the
// row where the walk found the code; the curve is followed from it over the
// two rows the line passes between, each mark within 1.5 columns of the
// line's crossing and of the other row's.  Not found (the caller keeps the
// walk's pair) when either row has no such mark.
PrecisePartner findPrecisePartner(const float *matrix, int code, double x1, int y1, geometry::Point3 walk, int W, int H,
                                  const unsigned char *image);

}  // namespace stereomatch
