#include "stereomatch/projector_coordinate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/ordered_work.h"
#include "scan/stripe_mark.h"

namespace stereomatch {

namespace dense {

namespace {

// A mark of a row: a boundary (code >= 0) or an invalid mark (code -1).
struct RowMark {
  int column;
  int code;
  int hundredths;
  double position() const { return column + scan::hundredthsOf(static_cast<std::uint8_t>(hundredths)); }
};

void collectMarks(const unsigned char *row, int W, std::vector<RowMark> &marks) {
  marks.clear();
  for (int x = 0; x < W; ++x) {
    // Most pixels are empty (all three bytes 0, neither mark): sixteen of
    // them at a time are passed over.
    if ((x & 15) == 0 && x + 16 <= W && scan::allEmptyMarks(row + static_cast<size_t>(x) * 3, 16)) {
      x += 15;
      continue;
    }
    const unsigned char *p = row + static_cast<size_t>(x) * 3;
    if (scan::isBoundaryMark(p))
      marks.push_back({x, scan::markCode(p), scan::markHundredths(p)});
    else if (scan::isInvalidMark(p))
      marks.push_back({x, -1, 0});
  }
}

bool consecutive(const RowMark &a, const RowMark &b, CodeOrder order) {
  if (a.code < 0 || b.code < 0) return false;
  switch (order) {
    case CodeOrder::AlongScan: return b.code == a.code + 1;
    case CodeOrder::AgainstScan: return a.code == b.code + 1;
    case CodeOrder::Either: return b.code == a.code + 1 || a.code == b.code + 1;
  }
  return false;
}

// A crease is followed when one neighbour of the stripe is at least this
// many times wider than the other.
constexpr double kCreaseRatio = 1.2;

}  // namespace

namespace {

// The marks of rows y0 .. y1 - 1 one row after the other: row y0 + j's are
// marks[rowStart[j] .. rowStart[j + 1]).
struct RowsMarks {
  std::vector<RowMark> marks;
  std::vector<size_t> rowStart;
};

// The gaps between consecutive boundaries (codes in `order`, no mark
// between them) on rows y0 .. y1 - 1, appended to `gaps`; with `kept`, the
// rows' marks go there too.
void appendBoundaryGaps(const unsigned char *image, int W, int y0, int y1, CodeOrder order, std::vector<RowMark> &marks,
                        std::vector<double> &gaps, RowsMarks *kept = nullptr) {
  for (int y = y0; y < y1; ++y) {
    collectMarks(image + static_cast<size_t>(y) * W * 3, W, marks);
    for (size_t i = 1; i < marks.size(); ++i) {
      if (!consecutive(marks[i - 1], marks[i], order)) continue;
      double gap = marks[i].position() - marks[i - 1].position();
      if (gap > 0) gaps.push_back(gap);
    }
    if (kept) {
      kept->rowStart.push_back(kept->marks.size());
      kept->marks.insert(kept->marks.end(), marks.begin(), marks.end());
    }
  }
  if (kept) kept->rowStart.push_back(kept->marks.size());
}

double medianOf(std::vector<double> &gaps) {
  if (gaps.empty()) return 0;
  auto mid = gaps.begin() + static_cast<long>(gaps.size() / 2);
  std::nth_element(gaps.begin(), mid, gaps.end());
  return *mid;
}

}  // namespace

double medianBoundaryGap(const unsigned char *image, int W, int H, CodeOrder order) {
  if (!image || W <= 0 || H <= 0) return 0;
  std::vector<RowMark> marks;
  std::vector<double> gaps;
  appendBoundaryGaps(image, W, 0, H, order, marks, gaps);
  return medianOf(gaps);
}

namespace {

bool usable(const unsigned char *maskRow, int x) {
  return !maskRow || scan::isUsableMaskPixel(maskRow + static_cast<size_t>(x) * 3);
}

// Whether every pixel from column `from` to `to` (inclusive) is usable.
bool allUsable(const unsigned char *maskRow, int from, int to) {
  if (!maskRow) return true;
  for (int x = from; x <= to; ++x)
    if (!usable(maskRow, x)) return false;
  return true;
}

// The stripe cut by the object's outline next to the end boundary e of a
// chain (position xe, code k): the pixels from the boundary outward (step -1:
// to lower columns, +1: to higher ones) up to the first unusable pixel of the
// mask.  Only when that pixel comes within `reach` pixels of the boundary
// with no mark in between (the stripe ends at the outline, not at a boundary
// the decoder left out or at the image's edge) are the pixels within `fill`
// pixels of the boundary given u, running on from k with `slope` stripes per
// pixel.  Returns whether any pixel was filled.
bool fillOutlineStripe(const unsigned char *row, const unsigned char *maskRow, int W, const RowMark &e,
                       int step, double reach, double fill, double slope, float *u) {
  const double xe = e.position();
  int last = e.column;  // the last usable pixel before the outline
  for (int x = e.column + step;; x += step) {
    if (x < 0 || x >= W) return false;
    if (!usable(maskRow, x)) break;
    if (std::fabs(x - xe) > reach) return false;
    if (!scan::isEmptyMark(row + static_cast<size_t>(x) * 3)) return false;
    last = x;
  }
  bool any = false;
  for (int x = e.column + step; x != last + step && std::fabs(x - xe) <= fill; x += step) {
    u[x] = static_cast<float>(e.code + (x - xe) * slope);
    any = true;
  }
  return any;
}

}  // namespace

namespace {

// interpolateRow with the row's marks (collectMarks) already at hand: marks
// [0, n).
long interpolateMarkedRow(const RowMark *marks, size_t n, const unsigned char *row, int W, double gapLimitPx,
                          const ProjectorCoordinateOptions &options, float *u, std::uint8_t *subpixel,
                          const unsigned char *maskRow) {
  clearCoordinates(u, W);
  std::fill(subpixel, subpixel + W, std::uint8_t{0});
  // linked[i]: marks i and i + 1 bound a stripe that may be interpolated.
  std::vector<char> linked(n, 0), filled(n, 0);
  std::vector<double> width(n, 0);
  for (size_t i = 0; i + 1 < n; ++i) {
    const RowMark &a = marks[i], &b = marks[i + 1];
    width[i] = b.position() - a.position();
    linked[i] = consecutive(a, b, options.codeOrder) && width[i] > 0 && width[i] <= gapLimitPx &&
                allUsable(maskRow, a.column, b.column);
  }
  long pairs = 0;
  const double maxWidthRatio = maskRow ? options.maskedMaxWidthRatio : options.maxWidthRatio;
  const double innerWidthRatio = maskRow ? options.maskedInnerWidthRatio : 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (!linked[i]) continue;
    const bool hasLeft = i > 0 && linked[i - 1], hasRight = i + 2 < n && linked[i + 1];
    if (!hasLeft && !hasRight && !options.fillLoneStripes) continue;
    double lo = width[i], hi = width[i];
    if (hasLeft) lo = std::min(lo, width[i - 1]), hi = std::max(hi, width[i - 1]);
    if (hasRight) lo = std::min(lo, width[i + 1]), hi = std::max(hi, width[i + 1]);
    if (maxWidthRatio > 0 && hi > maxWidthRatio * lo) continue;
    // Inside a chain, a stripe whose width and a neighbour's differ by more
    // than innerWidthRatio: the surface does inside it what neither model
    // below follows (u strays by up to a tenth of a stripe in its middle),
    // so only its pixels close to either boundary get u.
    const bool onlyNearBoundaries =
        innerWidthRatio > 0 && hasLeft && hasRight && hi > innerWidthRatio * lo;
    // A chain's end stripe whose end boundary lies within endReach widths of
    // the mask's end (the outline, or a hole): the surface turns away there
    // faster than the widths tell, so only its pixels near the boundary it
    // shares with the chain get u.  keepFrom: -1 next to the lower-column
    // boundary, +1 next to the higher, 0 the whole stripe.
    int keepFrom = 0;
    if (maskRow && options.endReach > 0 && hasLeft != hasRight) {
      const RowMark &end = hasLeft ? marks[i + 1] : marks[i];
      const int step = hasLeft ? 1 : -1;
      const double reach = options.endReach * width[i];
      for (int x = end.column + step; x >= 0 && x < W && std::fabs(x - end.position()) <= reach; x += step)
        if (!usable(maskRow, x)) {
          keepFrom = hasLeft ? -1 : 1;
          break;
        }
    }
    const RowMark &a = marks[i], &b = marks[i + 1];
    const double xa = a.position();
    const double slope = (b.code - a.code) / width[i];  // +-1 stripe over the width
    // A crease: two straight pieces with the neighbours' slopes.
    double creaseAt = -1, leftSlope = 0, rightSlope = 0;
    // Only for a marked change of width: a gradual one (a curved surface)
    // is closer to straight.
    if (options.followCreases && hasLeft && hasRight &&
        std::max(width[i - 1], width[i + 1]) >= kCreaseRatio * std::min(width[i - 1], width[i + 1])) {
      leftSlope = 1 / width[i - 1];
      rightSlope = 1 / width[i + 1];
      const double own = 1 / width[i];
      if ((own - leftSlope) * (own - rightSlope) < 0) creaseAt = (1 - rightSlope * width[i]) / (leftSlope - rightSlope);
    }
    const double step = b.code - a.code, xb = b.position();
    // Between gently changing widths (each within kCreaseRatio of the
    // others) u is curved: the surface and the perspective bend it.  A cubic
    // through the two boundaries whose slopes there are those of the
    // parabola through each boundary and its two neighbours, or, at a
    // chain's end where one neighbour is missing, of the one parabola
    // through the stripe and its neighbour.  It holds a straight u exactly
    // and takes the bend that a straight piece misses by a few thousandths
    // of a stripe, which camera 2's match turns into a disparity bias of a
    // tenth of a pixel: millimetres of depth.
    const double h0 = hasLeft ? width[i - 1] : 0, h = width[i], h2 = hasRight ? width[i + 1] : 0;
    const auto gentle = [](double p, double q) { return std::max(p, q) < kCreaseRatio * std::min(p, q); };
    const bool curved = options.followCurvature && creaseAt < 0 && (hasLeft || hasRight) &&
                        (!hasLeft || gentle(h0, h)) && (!hasRight || gentle(h, h2)) &&
                        (!hasLeft || !hasRight || gentle(h0, h2));
    double slopeA = 0, slopeB = 0;
    if (curved && hasLeft && hasRight) {
      slopeA = (h0 / h + h / h0) / (h0 + h);
      slopeB = (h / h2 + h2 / h) / (h + h2);
    } else if (curved && hasLeft) {
      slopeA = (h0 / h + h / h0) / (h0 + h);
      slopeB = 1 / h0 + (1 / h - 1 / h0) * (h0 + 2 * h) / (h0 + h);
    } else if (curved) {
      slopeA = 1 / h - h * (1 / h2 - 1 / h) / (h + h2);
      slopeB = (h / h2 + h2 / h) / (h + h2);
    }
    const double nearPx = options.nearBoundary * h;
    for (int x = a.column + 1; x < b.column; ++x) {
      if (onlyNearBoundaries && std::min(x - xa, xb - x) > nearPx) continue;
      if ((keepFrom < 0 && x - xa > nearPx) || (keepFrom > 0 && xb - x > nearPx)) continue;
      if (curved) {
        const double t = (x - xa) / h, t2 = t * t, t3 = t2 * t;
        const double climb = (t3 - 2 * t2 + t) * h * slopeA + (3 * t2 - 2 * t3) + (t3 - t2) * h * slopeB;
        u[x] = static_cast<float>(a.code + step * climb);
      } else if (creaseAt < 0)
        u[x] = static_cast<float>(a.code + (x - xa) * slope);
      else if (x - xa <= creaseAt)
        u[x] = static_cast<float>(a.code + step * leftSlope * (x - xa));
      else
        u[x] = static_cast<float>(b.code - step * rightSlope * (xb - x));
    }
    u[a.column] = static_cast<float>(a.code);
    subpixel[a.column] = static_cast<std::uint8_t>(a.hundredths);
    u[b.column] = static_cast<float>(b.code);
    subpixel[b.column] = static_cast<std::uint8_t>(b.hundredths);
    filled[i] = 1;
    ++pairs;
  }
  if (!maskRow || options.outlineFill <= 0) return pairs;
  // The stripes the object's outline cuts: beyond the end of a chain, where
  // the mask ends within outlineReach widths of its last filled stripe, u
  // runs on with that stripe's width for outlineFill widths.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (!filled[i]) continue;
    const double slope = (marks[i + 1].code - marks[i].code) / width[i];
    const double reach = options.outlineReach * width[i], fill = options.outlineFill * width[i];
    if (i == 0 || !linked[i - 1]) pairs += fillOutlineStripe(row, maskRow, W, marks[i], -1, reach, fill, slope, u);
    if (i + 2 >= n || !linked[i + 1])
      pairs += fillOutlineStripe(row, maskRow, W, marks[i + 1], +1, reach, fill, slope, u);
  }
  return pairs;
}

}  // namespace

long interpolateRow(const unsigned char *row, int W, double gapLimitPx,
                    const ProjectorCoordinateOptions &options, float *u, std::uint8_t *subpixel,
                    const unsigned char *maskRow) {
  std::vector<RowMark> marks;
  collectMarks(row, W, marks);
  return interpolateMarkedRow(marks.data(), marks.size(), row, W, gapLimitPx, options, u, subpixel, maskRow);
}

namespace {

// Rows are independent: block b of the rows to one worker each (about 16
// rows a block when shared), their results taken up in block order.
struct RowBlocks {
  int H, blocks;
  RowBlocks(int H, int threads, const base::SharedBlocks *sharing)
      : H(H), blocks(sharing ? std::max(1, (H + 15) / 16) : std::max(1, std::min(threads, H))) {}
  void rowsOf(int b, int *y0, int *y1) const {
    *y0 = static_cast<int>(static_cast<long long>(H) * b / blocks);
    *y1 = static_cast<int>(static_cast<long long>(H) * (b + 1) / blocks);
  }
};

// The median gap over all rows: each block's gaps, joined in block order
// (the same values as one pass over the rows); with blockMarks, each
// block's marks are kept there.
GapLimit gapLimitOf(const unsigned char *image, int W, const RowBlocks &rows,
                    const ProjectorCoordinateOptions &options, int threads, base::SharedBlocks *sharing,
                    std::vector<RowsMarks> *blockMarks) {
  std::vector<double> gaps;
  if (blockMarks) blockMarks->assign(static_cast<size_t>(rows.blocks), RowsMarks());
  struct BlockGaps {
    std::vector<double> gaps;
    RowsMarks marks;
  };
  base::runOrderedShared<BlockGaps>(
      rows.blocks, threads, 0, sharing,
      [&](int b) {
        int y0, y1;
        rows.rowsOf(b, &y0, &y1);
        std::vector<RowMark> marks;
        BlockGaps own;
        appendBoundaryGaps(image, W, y0, y1, options.codeOrder, marks, own.gaps, blockMarks ? &own.marks : nullptr);
        return own;
      },
      [&](int b, BlockGaps &own) {
        gaps.insert(gaps.end(), own.gaps.begin(), own.gaps.end());
        if (blockMarks) (*blockMarks)[static_cast<size_t>(b)] = std::move(own.marks);
        return true;
      });
  GapLimit limit;
  limit.medianGapPx = medianOf(gaps);
  limit.gapLimitPx = options.maxGapPx > 0 ? options.maxGapPx : options.maxGapFactor * limit.medianGapPx;
  return limit;
}

}  // namespace

GapLimit findGapLimit(const unsigned char *image, int W, int H, const ProjectorCoordinateOptions &options,
                      int threads, base::SharedBlocks *sharing) {
  if (!image || W <= 0 || H <= 0) return GapLimit{};
  return gapLimitOf(image, W, RowBlocks(H, threads, sharing), options, threads, sharing, nullptr);
}

ProjectorCoordinates computeProjectorCoordinates(const unsigned char *image, int W, int H,
                                                 const ProjectorCoordinateOptions &options,
                                                 const unsigned char *mask, int threads, base::SharedBlocks *sharing) {
  ProjectorCoordinates pc;
  if (!image || W <= 0 || H <= 0) return pc;
  pc.width = W;
  pc.height = H;
  const RowBlocks rows(H, threads, sharing);
  const int blocks = rows.blocks;
  // Each block's marks are kept for its interpolation below.
  std::vector<RowsMarks> blockMarks;
  const GapLimit limit = gapLimitOf(image, W, rows, options, threads, sharing, &blockMarks);
  pc.medianGapPx = limit.medianGapPx;
  pc.gapLimitPx = limit.gapLimitPx;
  const size_t n = static_cast<size_t>(W) * H;
  pc.u.resize(n);
  pc.subpixel.resize(n);
  struct BlockCounts {
    long pairs = 0, pixels = 0;
  };
  base::runOrderedShared<BlockCounts>(
      blocks, threads, 0, sharing,
      [&](int b) {
        BlockCounts counts;
        int y0, y1;
        rows.rowsOf(b, &y0, &y1);
        const RowsMarks &marks = blockMarks[static_cast<size_t>(b)];
        for (int y = y0; y < y1; ++y) {
          const size_t at = static_cast<size_t>(y) * W;
          const size_t from = marks.rowStart[static_cast<size_t>(y - y0)], to = marks.rowStart[static_cast<size_t>(y - y0) + 1];
          counts.pairs += interpolateMarkedRow(marks.marks.data() + from, to - from, image + at * 3, W, pc.gapLimitPx,
                                               options, &pc.u[at], &pc.subpixel[at], mask ? mask + at * 3 : nullptr);
          counts.pixels += countCoordinates(&pc.u[at], W);
        }
        return counts;
      },
      [&](int, BlockCounts &counts) {
        pc.pairs += counts.pairs;
        pc.pixels += counts.pixels;
        return true;
      });
  return pc;
}

}  // namespace dense

}  // namespace stereomatch
