#include "stereomatch/correspondence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "stereomatch/epipolar.h"
#include "scan/stripe_mark.h"

namespace stereomatch {

float fundamentalMatrix[16];

EpipolarLine queryLineOf(const float *matrix, geometry::BufferPixel query, int H) {
  geometry::Matrix4 F1;
  for (int i = 0; i < 16; ++i) F1.m[i] = matrix[i];
  // The query is a buffer position of camera 1; the line lives in search coordinates.
  return epipolarLineOf(F1, geometry::toSearch(query, H));
}

WalkLine walkLineOf(const float *matrix, geometry::BufferPixel query, int H) {
  return narrowWalkLine(queryLineOf(matrix, query, H));
}

namespace {

using Line = WalkLine;

Line queryLine(const float *matrix, geometry::Point3 query, int H) {
  return walkLineOf(matrix, geometry::BufferPixel{query.x, query.y}, H);
}

bool rowInside(float row, int H) { return row >= 0 && row < H; }

const geometry::Point3 kNoMatch = {-1, -1, 0};

geometry::Point3 walkFrom(const Line &l, int code, int W, int H, const unsigned char *image, int firstColumn) {
  if (!image) return kNoMatch;
  for (int i = firstColumn; i < W; ++i) {
    float row = walkRow(l, i, H);
    if (!rowInside(row, H)) continue;
    size_t k = (static_cast<size_t>(row) * W + i) * 3;
    if (scan::isBoundaryMark(&image[k]) && scan::markCode(&image[k]) == code)
      return geometry::Point3{static_cast<float>(i), row, static_cast<float>(scan::markHundredths(&image[k]))};
  }
  return kNoMatch;
}

}  // namespace

geometry::Point3 findStripeMatch(const float *matrix, int code, geometry::Point3 query, int W, int H,
                                 const unsigned char *image) {
  Line l = queryLine(matrix, query, H);
  return walkFrom(l, code, W, H, image, 0);
}

namespace {

// Calls mark(column) for every boundary of one row of W pixels, by
// increasing column.  memchr finds the 255 bytes quickly; only those that
// start a pixel are a boundary's red byte.
template <typename Mark>
void forEachBoundary(const unsigned char *row, int W, Mark mark) {
  const unsigned char *p = row, *end = row + static_cast<size_t>(W) * 3;
  while ((p = static_cast<const unsigned char *>(std::memchr(p, scan::kBoundaryRed, end - p))) != nullptr) {
    const size_t offset = static_cast<size_t>(p - row);
    if (offset % 3 == 0) {
      mark(static_cast<int>(offset / 3));
      p += 3;
    } else {
      ++p;
    }
  }
}

}  // namespace

void buildStripeIndex(StripeIndex &index, const unsigned char *image, int W, int H) {
  index.width = W;
  index.height = H;
  index.image = image;
  index.rowStart.clear();
  index.keys.clear();
  if (!image || W <= 0 || H <= 0 || W >= (1 << 24)) return;
  // Counting first sizes both arrays exactly: no growth, no spare capacity.
  size_t marks = 0;
  for (int r = 0; r < H; ++r)
    forEachBoundary(image + static_cast<size_t>(r) * W * 3, W, [&](int) { ++marks; });
  if (marks > UINT32_MAX) throw std::bad_alloc();
  index.rowStart.resize(static_cast<size_t>(H) + 1);
  index.keys.resize(marks);
  size_t at = 0;
  for (int r = 0; r < H; ++r) {
    index.rowStart[r] = static_cast<uint32_t>(at);
    const unsigned char *row = image + static_cast<size_t>(r) * W * 3;
    const size_t first = at;
    forEachBoundary(row, W, [&](int i) {
      index.keys[at++] = static_cast<uint32_t>(scan::markCode(row + static_cast<size_t>(i) * 3)) << 24 | i;
    });
    // Columns arrive in increasing order; ordering by the key groups the
    // row's marks by code and keeps each code's columns increasing.
    std::sort(index.keys.begin() + first, index.keys.begin() + at);
  }
  index.rowStart[H] = static_cast<uint32_t>(at);
}

geometry::Point3 findStripeMatchIndexed(const float *matrix, int code, geometry::Point3 query,
                                        const StripeIndex &index) {
  const int W = index.width, H = index.height;
  if (!index.image || W <= 0 || H <= 0 || code < 0 || code > 255) return kNoMatch;
  Line l = queryLine(matrix, query, H);
  const float first = walkRow(l, 0, H), last = walkRow(l, W - 1, H);
  // Non-finite samples break the monotone picture: let the walk decide.
  if (std::isnan(first) || std::isnan(last)) return walkFrom(l, code, W, H, index.image, 0);

  // The sampled row is monotone in the column, so the rows the line crosses,
  // taken from column 0 on, meet the columns in increasing order: the first
  // row holding a hit holds the walk's answer.
  const int step = last < first ? -1 : 1;
  const float lo = std::max(std::min(first, last), 0.0f);
  const float hi = std::min(std::max(first, last), static_cast<float>(H - 1));
  if (lo > hi) return kNoMatch;
  const int rBegin = static_cast<int>(step > 0 ? lo : hi), rEnd = static_cast<int>(step > 0 ? hi : lo);
  const double a = l.a, b = l.b, c = l.c;
  for (int r = rBegin;; r += step) {
    const uint32_t *row0 = index.keys.data() + index.rowStart[r];
    const uint32_t *row1 = index.keys.data() + index.rowStart[r + 1];
    const uint32_t codeKey = static_cast<uint32_t>(code) << 24;
    if (row0 != row1 && (row1[-1] >> 24) >= static_cast<uint32_t>(code)) {
      // Columns where floor(y') = H - r, widened by two columns against
      // rounding; each candidate is then checked with the walk's own sample.
      int c0 = 0, c1 = W - 1;
      if (a != 0) {
        double yp = H - r;
        double i1 = (-b * yp - c) / a, i2 = (-b * (yp + 1) - c) / a;
        double from = std::floor(std::min(i1, i2)) - 2, to = std::ceil(std::max(i1, i2)) + 2;
        if (from > c0 && from < W) c0 = static_cast<int>(from);
        if (to < c1 && to >= 0) c1 = static_cast<int>(to);
        if (from >= W || to < 0) c0 = W;  // no column of this row
      }
      const uint32_t *p = std::lower_bound(row0, row1, codeKey | static_cast<uint32_t>(std::max(c0, 0)));
      for (; p != row1 && (*p >> 24) == static_cast<uint32_t>(code); ++p) {
        const int column = static_cast<int>(*p & 0xFFFFFF);
        if (column > c1) break;
        if (walkRow(l, column, H) == static_cast<float>(r)) {
          size_t k = (static_cast<size_t>(r) * W + column) * 3;
          return geometry::Point3{static_cast<float>(column), static_cast<float>(r),
                                  static_cast<float>(index.image[k + 1])};
        }
      }
    }
    if (r == rEnd) break;
  }
  return kNoMatch;
}

namespace {

// The sub-pixel column of the mark with this code on buffer row r nearest
// to column x, within reach columns; NaN when there is none.
double markNear(const unsigned char *image, int W, int H, int r, int code, double x, double reach) {
  if (r < 0 || r >= H) return NAN;
  const int from = std::max(0, static_cast<int>(std::floor(x - reach)) - 1);
  const int to = std::min(W - 1, static_cast<int>(std::ceil(x + reach)));
  double best = NAN, bestDistance = reach;
  for (int i = from; i <= to; ++i) {
    const unsigned char *p = image + (static_cast<size_t>(r) * W + i) * 3;
    if (!scan::isBoundaryMark(p) || scan::markCode(p) != code) continue;
    const double at = scan::markPosition(i, p);
    if (std::fabs(at - x) <= bestDistance) {
      bestDistance = std::fabs(at - x);
      best = at;
    }
  }
  return best;
}

}  // namespace

PrecisePartner findPrecisePartner(const float *matrix, int code, double x1, int y1, geometry::Point3 walk, int W, int H,
                                  const unsigned char *image) {
  if (!image || walk.x < 0 || W <= 0 || H <= 0) return PrecisePartner{};
  geometry::Matrix4 F1;
  for (int i = 0; i < 16; ++i) F1.m[i] = matrix[i];
  const EpipolarLine l = epipolarLineOf(F1, geometry::toSearch(geometry::BufferPixel{x1, static_cast<double>(y1)}, H));
  constexpr double kReach = 1.5;
  return meetCurve(l, H, walk.x + walk.z / 100.0,
                   [&](int r, double near) { return markNear(image, W, H, r, code, near, kReach); });
}

}  // namespace stereomatch
