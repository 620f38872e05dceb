#include "stereomatch/dense_match.h"

#include <string>

#include "base/strformat.h"

#include <algorithm>
#include <cmath>

#include "stereomatch/correspondence.h"
#include "stereomatch/epipolar.h"

namespace stereomatch {

namespace dense {

base::Status DenseMatchOptions::check() const {
  const ProjectorCoordinateOptions &c = coordinates;
  if (c.maxGapPx != 0)
    if (const base::Status s = base::checkSetting(kMaxGapSetting, c.maxGapPx); !s) return s;
  for (const double ratio : {c.maxWidthRatio, c.maskedMaxWidthRatio})
    if (const base::Status s = base::checkSetting(kMaxWidthRatioSetting, ratio); !s) return s;
  if (const base::Status s = base::checkSetting(kInnerWidthRatioSetting, c.maskedInnerWidthRatio); !s) return s;
  if (const base::Status s = base::checkSetting(kNearBoundarySetting, c.nearBoundary); !s) return s;
  if (const base::Status s = base::checkSetting(kEndReachSetting, c.endReach); !s) return s;
  if (const base::Status s = base::checkSetting(kOutlineReachSetting, c.outlineReach); !s) return s;
  if (const base::Status s = base::checkSetting(kOutlineFillSetting, c.outlineFill); !s) return s;
  return base::checkSetting(kRoundFitSetting, roundSections.toleranceMm);
}

namespace {

bool rowInside(float row, int H) { return row >= 0 && row < H; }

// u of camera 2's sample at column i on the walk's row (NaN outside).
float sampleU(const ProjectorCoordinates &pc, int i, float row) {
  if (!rowInside(row, pc.height)) return NAN;
  return pc.u[static_cast<size_t>(row) * pc.width + i];
}

// Whether neighbouring samples va, vb bracket u1.
// The test that fails most often comes first (the same answer in any order).
bool brackets(float va, float vb, float u1, double maxStep) {
  if (!(std::min(va, vb) <= u1 && u1 <= std::max(va, vb))) return false;
  if (std::isnan(va) || std::isnan(vb)) return false;
  return std::fabs(static_cast<double>(vb) - va) <= maxStep;
}

// The match between samples (i, rowA) and (i + 1, rowB), which bracket u1.
DenseMatch matchBetween(const ProjectorCoordinates &pc, const WalkLine &l, float u1, int i, float rowA,
                        float rowB) {
  const int ra = static_cast<int>(rowA), rb = static_cast<int>(rowB);
  const float va = pc.u[static_cast<size_t>(ra) * pc.width + i];
  const float vb = pc.u[static_cast<size_t>(rb) * pc.width + i + 1];
  const double pa = sampleColumn(pc, i, ra), pb = sampleColumn(pc, i + 1, rb);
  DenseMatch m;
  m.found = true;
  const double t = va == vb ? 0.0 : (static_cast<double>(u1) - va) / (static_cast<double>(vb) - va);
  m.column = pa + t * (pb - pa);
  m.u = va + t * (static_cast<double>(vb) - va);
  // The line's own height at that column: the stripes run along the rows'
  // normal, so the bracket's u holds all the way up to the line.
  const double yPrime = -(static_cast<double>(l.a) * m.column + static_cast<double>(l.c)) /
                        static_cast<double>(l.b);
  m.row = pc.height - yPrime;
  return m;
}

DenseMatch walkFrom(const WalkLine &l, float u1, const ProjectorCoordinates &pc, double maxStep) {
  const int W = pc.width, H = pc.height;
  float prevRow = NAN, prevU = NAN;
  for (int i = 0; i < W; ++i) {
    const float row = walkRow(l, i, H);
    const float v = sampleU(pc, i, row);
    if (i > 0 && brackets(prevU, v, u1, maxStep)) return matchBetween(pc, l, u1, i - 1, prevRow, row);
    prevRow = row;
    prevU = v;
  }
  return DenseMatch{};
}

// One line's runs of equal walk rows: the last column from c on whose walk
// row is r (the walk's rows are monotone); *nextRow receives the walk row of
// the column after it, when there is one.  The run's end is first estimated
// where y' leaves the floor value H - r, then found by the walk's own rows
// from there (back while the row differs, on while it is r), so the answer
// does not depend on the estimate, which is taken with a's reciprocal; the
// line's direction is worked out once.
class LineRuns {
 public:
  LineRuns(const WalkLine &l, int W, int H)
      : l_(l), W_(W), H_(H), inverseA_(1.0 / static_cast<double>(l.a)),
        rising_(-static_cast<double>(l.a) / static_cast<double>(l.b) > 0) {}

  int end(int c, float r, float *nextRow) const {
    int end = W_ - 1;
    if (l_.a != 0) {
      const double yp = H_ - static_cast<double>(r);
      const double edge = rising_ ? yp + 1 : yp;
      const double at = (-static_cast<double>(l_.b) * edge - static_cast<double>(l_.c)) * inverseA_;
      end = c;
      if (at > c && at < W_) end = static_cast<int>(at);
      else if (at >= W_) end = W_ - 1;
      while (end > c && walkRow(l_, end, H_) != r) --end;
    }
    float after = NAN;
    while (end + 1 < W_ && (after = walkRow(l_, end + 1, H_)) == r) ++end;
    if (end + 1 < W_) *nextRow = after;
    return end;
  }

 private:
  WalkLine l_;
  int W_, H_;
  double inverseA_;
  bool rising_;
};

// The first bracket of u1 among the pairs (i, i + 1), lo <= i < hi, of one
// segment of row r; i = -1 when none.
int firstBracketInSegment(const DenseIndex::Segment &s, const float *u, int lo, int hi, float u1,
                          double maxStep) {
  if (s.ascending) {
    const int j = static_cast<int>(std::lower_bound(u + lo, u + hi + 1, u1) - u);
    if (j > hi) return -1;
    if (j > lo) return j - 1;
    return u[lo] == u1 ? lo : -1;
  }
  if (s.descending) {
    const int j = static_cast<int>(
        std::lower_bound(u + lo, u + hi + 1, u1, [](float v, float key) { return v > key; }) - u);
    if (j > hi) return -1;
    if (j > lo) return j - 1;
    return u[lo] == u1 ? lo : -1;
  }
  for (int i = lo; i < hi; ++i)
    if (brackets(u[i], u[i + 1], u1, maxStep)) return i;
  return -1;
}

}  // namespace

DenseIndex buildDenseIndex(const ProjectorCoordinates &pc, double maxStep) {
  DenseIndex index;
  index.coordinates = &pc;
  index.maxStep = maxStep;
  const int W = pc.width, H = pc.height;
  if (W <= 0 || H <= 0) return index;
  index.firstColumn = W;
  index.rowStart.assign(static_cast<size_t>(H) + 1, 0);
  for (int r = 0; r < H; ++r) {
    index.rowStart[r] = static_cast<int>(index.segments.size());
    const float *u = &pc.u[static_cast<size_t>(r) * W];
    for (int i = 0; i < W;) {
      // Most of a row carries no u: pass over it sixteen samples at a time.
      while (i + 16 <= W && !anyCoordinate(u + i, 16)) i += 16;
      if (i == W) break;
      if (std::isnan(u[i])) {
        ++i;
        continue;
      }
      DenseIndex::Segment s{i, i, u[i], u[i], true, true};
      while (s.end + 1 < W && !std::isnan(u[s.end + 1]) &&
             std::fabs(static_cast<double>(u[s.end + 1]) - u[s.end]) <= maxStep) {
        const float a = u[s.end], b = u[s.end + 1];
        s.ascending = s.ascending && b >= a;
        s.descending = s.descending && b <= a;
        s.uMin = std::min(s.uMin, b);
        s.uMax = std::max(s.uMax, b);
        ++s.end;
      }
      index.firstColumn = std::min(index.firstColumn, s.begin);
      index.lastColumn = std::max(index.lastColumn, s.end);
      if (s.end > s.begin) index.segments.push_back(s);
      i = s.end + 1;
    }
  }
  index.rowStart[H] = static_cast<int>(index.segments.size());
  return index;
}

DenseMatch findDenseMatch(const float *matrix, float u1, double x1, int y1,
                          const ProjectorCoordinates &camera2, double maxStep) {
  if (camera2.width <= 0 || camera2.height <= 0 || std::isnan(u1)) return DenseMatch{};
  const WalkLine l = walkLineOf(matrix, geometry::BufferPixel{x1, static_cast<double>(y1)}, camera2.height);
  return walkFrom(l, u1, camera2, maxStep);
}

DenseMatch findDenseMatchIndexed(const float *matrix, float u1, double x1, int y1,
                                 const DenseIndex &index) {
  const ProjectorCoordinates *pc = index.coordinates;
  if (!pc || pc->width <= 0 || pc->height <= 0 || std::isnan(u1)) return DenseMatch{};
  return findDenseMatchIndexed(queryLineOf(matrix, geometry::BufferPixel{x1, static_cast<double>(y1)}, pc->height), u1,
                               index);
}

// Also made for SSE4.1, whose floor is one instruction (the walk rows floor
// several times a query); the same arithmetic either way.
__attribute__((target_clones("sse4.1", "default"))) DenseMatch findDenseMatchIndexed(const EpipolarLine &line, float u1, const DenseIndex &index) {
  const ProjectorCoordinates *pc = index.coordinates;
  if (!pc || pc->width <= 0 || pc->height <= 0 || std::isnan(u1)) return DenseMatch{};
  const int W = pc->width, H = pc->height;
  const WalkLine l = narrowWalkLine(line);
  const LineRuns runs(l, W, H);
  // Non-finite samples break the monotone picture: let the walk decide.
  if (std::isnan(walkRow(l, 0, H)) || std::isnan(walkRow(l, W - 1, H)))
    return walkFrom(l, u1, *pc, index.maxStep);

  // Columns outside [firstColumn, lastColumn] carry no u, so no pair there
  // brackets anything.  Taken run by run of equal walk rows, the pairs come
  // in the walk's order: those inside a run, then the one joining it to the
  // next run.
  // Each run's row is the one its predecessor's end looked at.
  const int last = index.lastColumn;
  float r = walkRow(l, index.firstColumn, H);
  for (int c = index.firstColumn; c <= last;) {
    float next = NAN;
    const int end = runs.end(c, r, &next);
    const int hi = std::min(end, last);
    const int ri = rowInside(r, H) ? static_cast<int>(r) : -1;
    if (ri >= 0 && hi > c && index.rowStart[ri] != index.rowStart[ri + 1]) {
      const float *u = &pc->u[static_cast<size_t>(ri) * W];
      const DenseIndex::Segment *s0 = index.segments.data() + index.rowStart[ri];
      const DenseIndex::Segment *s1 = index.segments.data() + index.rowStart[ri + 1];
      // Segments are disjoint and ordered: the first that ends at c or later.
      const DenseIndex::Segment *s = std::lower_bound(
          s0, s1, c, [](const DenseIndex::Segment &seg, int col) { return seg.end < col; });
      for (; s != s1 && s->begin <= hi; ++s) {
        const int lo = std::max(c, s->begin), top = std::min(hi, s->end);
        if (top <= lo || u1 < s->uMin || u1 > s->uMax) continue;
        const int i = firstBracketInSegment(*s, u, lo, top, u1, index.maxStep);
        if (i >= 0) return matchBetween(*pc, l, u1, i, r, r);
      }
    }
    if (end + 1 > last) break;
    if (brackets(sampleU(*pc, end, r), sampleU(*pc, end + 1, next), u1, index.maxStep))
      return matchBetween(*pc, l, u1, end, r, next);
    c = end + 1;
    r = next;
  }
  return DenseMatch{};
}

DenseMatch refineDenseMatch(const float *matrix, float u1, double x1, int y1, const ProjectorCoordinates &pc,
                            double maxStep, const DenseMatch &walk) {
  if (!walk.found || pc.width <= 1 || pc.height <= 1 || std::isnan(u1)) return DenseMatch{};
  return refineDenseMatch(queryLineOf(matrix, geometry::BufferPixel{x1, static_cast<double>(y1)}, pc.height), u1, pc,
                          maxStep, walk);
}

DenseMatch refineDenseMatch(const EpipolarLine &l, float u1, const ProjectorCoordinates &pc, double maxStep,
                            const DenseMatch &walk) {
  const int W = pc.width, H = pc.height;
  if (!walk.found || W <= 1 || H <= 1 || std::isnan(u1)) return DenseMatch{};
  constexpr double kReach = 2;
  // Row r's column where u1 falls between two neighbouring samples, the
  // nearest to `near`.
  const auto isoColumn = [&](int r, double near) {
    double best = NAN, bestDistance = kReach;
    const double low = near - kReach, high = near + kReach;
    int from, to;
    if (low > -1e9 && high < 1e9) {
      // floor and ceil from the truncations (the same integers, cheaper).
      const int lowCut = static_cast<int>(low), highCut = static_cast<int>(high);
      from = std::max(0, lowCut - (low < lowCut ? 1 : 0) - 1);
      to = std::min(W - 2, highCut + (high > highCut ? 1 : 0));
    } else {
      from = std::max(0, static_cast<int>(std::floor(low)) - 1);
      to = std::min(W - 2, static_cast<int>(std::ceil(high)));
    }
    const float *u = &pc.u[static_cast<size_t>(r) * W];
    for (int i = from; i <= to; ++i) {
      if (!brackets(u[i], u[i + 1], u1, maxStep)) continue;
      const double pa = sampleColumn(pc, i, r), pb = sampleColumn(pc, i + 1, r);
      const double t = u[i] == u[i + 1] ? 0.0 : (static_cast<double>(u1) - u[i]) / (static_cast<double>(u[i + 1]) - u[i]);
      const double at = pa + t * (pb - pa);
      if (std::fabs(at - near) <= bestDistance) {
        bestDistance = std::fabs(at - near);
        best = at;
      }
    }
    return best;
  };
  const PrecisePartner p = meetCurve(l, H, walk.column, isoColumn);
  if (!p.found) return DenseMatch{};
  DenseMatch m;
  m.found = true;
  m.column = p.column;
  m.row = p.row;
  m.u = u1;
  return m;
}

}  // namespace dense

}  // namespace stereomatch
