#include "correspondence.h"

#include <algorithm>
#include <cmath>

#include "epipolar.h"

float fundamentalMatrix[16];

namespace {

// The line's single-precision coefficients, as the walk uses them.
struct Line {
  float a, b, c;
};

Line queryLine(const float *matrix, Point3 query, int H) {
  Matrix4 F1;
  for (int i = 0; i < 16; ++i) F1.m[i] = matrix[i];
  double a, b, c;
  epipolarLine(query.x, H - query.y, F1, a, b, c);
  return Line{static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)};
}

// Buffer row that the walk tests at column i, or NaN when the sample is not a
// finite number in float range (such columns are skipped).  Monotone in i:
// every step (multiply, add, divide, floor, narrowing) rounds monotonically.
float walkRow(const Line &l, int i, int H) {
  double t = -(static_cast<double>(l.a) * i + static_cast<double>(l.c)) /
             static_cast<double>(l.b);
  if (!(t > -1e30 && t < 1e30)) return NAN;
  float yp = static_cast<float>(std::floor(t));
  return static_cast<float>(H) - yp;
}

bool rowInside(float row, int H) { return row >= 0 && row < H; }

const Point3 kNoMatch = {-1, -1, 0};

Point3 walkFrom(const Line &l, int code, int W, int H, const unsigned char *image,
                int firstColumn) {
  if (!image) return kNoMatch;
  for (int i = firstColumn; i < W; ++i) {
    float row = walkRow(l, i, H);
    if (!rowInside(row, H)) continue;
    size_t k = (static_cast<size_t>(row) * W + i) * 3;
    if (image[k] == 255 && image[k + 2] == code)
      return Point3{static_cast<float>(i), row, static_cast<float>(image[k + 1])};
  }
  return kNoMatch;
}

}  // namespace

Point3 findStripeMatch(const float *matrix, int code, Point3 query, int W, int H,
                       const unsigned char *image) {
  Line l = queryLine(matrix, query, H);
  return walkFrom(l, code, W, H, image, 0);
}

void buildStripeIndex(StripeIndex &index, const unsigned char *image, int W, int H) {
  index.width = W;
  index.height = H;
  index.image = image;
  index.start.clear();
  index.columns.clear();
  if (!image || W <= 0 || H <= 0) return;
  size_t buckets = static_cast<size_t>(256) * H;
  index.start.assign(buckets + 1, 0);
  for (int r = 0; r < H; ++r)
    for (int i = 0; i < W; ++i) {
      const unsigned char *p = image + (static_cast<size_t>(r) * W + i) * 3;
      if (p[0] == 255) ++index.start[static_cast<size_t>(p[2]) * H + r + 1];
    }
  for (size_t k = 0; k < buckets; ++k) index.start[k + 1] += index.start[k];
  index.columns.resize(index.start[buckets]);
  std::vector<int> fill(index.start.begin(), index.start.end() - 1);
  // Rows in increasing column order, so each bucket comes out sorted.
  for (int r = 0; r < H; ++r)
    for (int i = 0; i < W; ++i) {
      const unsigned char *p = image + (static_cast<size_t>(r) * W + i) * 3;
      if (p[0] == 255) index.columns[fill[static_cast<size_t>(p[2]) * H + r]++] = i;
    }
}

Point3 findStripeMatchIndexed(const float *matrix, int code, Point3 query,
                              const StripeIndex &index) {
  const int W = index.width, H = index.height;
  if (!index.image || W <= 0 || H <= 0 || code < 0 || code > 255) return kNoMatch;
  Line l = queryLine(matrix, query, H);
  float first = walkRow(l, 0, H), last = walkRow(l, W - 1, H);
  // Non-finite samples break the monotone picture: let the walk decide.
  if (std::isnan(first) || std::isnan(last)) return walkFrom(l, code, W, H, index.image, 0);
  // Rows go one way along the line (dir = -1: decreasing with the column).
  const int dir = last < first ? -1 : 1;
  // A line crossing many rows (steep) is cheaper to walk.
  const int maxSegments = std::max(4, W / 32);

  // Predicate helpers on the monotone sample row.
  auto rowAt = [&](int i) { return walkRow(l, i, H); };
  // Last column >= s whose row equals rowAt(s) (rows are constant on a run).
  auto runEnd = [&](int s) {
    float r = rowAt(s);
    int lo = s, hi = W - 1;
    while (lo < hi) {
      int mid = lo + (hi - lo + 1) / 2;
      if (rowAt(mid) == r) lo = mid; else hi = mid - 1;
    }
    return lo;
  };
  // First column >= s whose row satisfies the monotone predicate `ok`, or W.
  auto firstWhere = [&](int s, auto ok) {
    int lo = s, hi = W;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (ok(rowAt(mid))) hi = mid; else lo = mid + 1;
    }
    return lo;
  };

  int s = 0, segments = 0;
  while (s < W) {
    float r = rowAt(s);
    if (!rowInside(r, H)) {
      // Outside the image: skip to where the rows enter it, if they ever do.
      if (r >= H && dir < 0)
        s = firstWhere(s, [&](float x) { return x < H; });
      else if (r < 0 && dir > 0)
        s = firstWhere(s, [&](float x) { return x >= 0; });
      else
        break;
      continue;
    }
    if (++segments > maxSegments) return walkFrom(l, code, W, H, index.image, s);
    int e = runEnd(s);
    size_t bucket = static_cast<size_t>(code) * H + static_cast<size_t>(r);
    const int *b0 = index.columns.data() + index.start[bucket];
    const int *b1 = index.columns.data() + index.start[bucket + 1];
    const int *hit = std::lower_bound(b0, b1, s);
    if (hit != b1 && *hit <= e) {
      size_t k = (static_cast<size_t>(r) * W + *hit) * 3;
      return Point3{static_cast<float>(*hit), r, static_cast<float>(index.image[k + 1])};
    }
    s = e + 1;
  }
  return kNoMatch;
}
