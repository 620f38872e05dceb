/*
 * Measures how far a point is from a triangle mesh, up to a limit. The constructor copies the
 * corners of each triangle and files its index under the cells its bounding box touches, or in
 * large_ when there are too many. A query runs the exact triangle test on large_ and on the cells
 * around the point, keeping the smallest squared distance. Filing and querying must both go
 * through cellOf and key, or triangles would be missed.
 */
#include "tools/meshdistance.h"

#include <algorithm>
#include <cmath>

using Eigen::Vector3d;

namespace tools {

namespace {

Vector3d closestOnSegment(Vector3d p, Vector3d a, Vector3d b) {
  const Vector3d ab = b - a;
  const double len2 = dot(ab, ab);
  // Coincident ends would divide by zero below; the negated test also catches NaN.
  if (!(len2 > 0)) return a;
  const double t = std::clamp(dot(p - a, ab) / len2, 0.0, 1.0);
  return a + t * ab;
}

double distance2(Vector3d a, Vector3d b) { return dot(a - b, a - b); }

// A triangle filed in more cells than this is kept on the list every query
// checks (a nonsense mesh can have huge triangles).
const long kMaxCellsPerTriangle = 512;

}  // namespace

Vector3d closestPointOnTriangle(Vector3d p, Vector3d a, Vector3d b, Vector3d c) {
  const Vector3d ab = b - a, ac = c - a, ap = p - a;
  const Vector3d n = cross(ab, ac);
  const double scale = std::max({dot(ab, ab), dot(ac, ac), dot(c - b, c - b)});
  // Both sides grow with the fourth power of length, so the test depends on the triangle's shape
  // and not its size.
  if (!(dot(n, n) > 1e-12 * scale * scale)) {
    // Degenerate: the nearest of the three edges.
    Vector3d best = closestOnSegment(p, a, b);
    for (Vector3d q : {closestOnSegment(p, b, c), closestOnSegment(p, c, a)})
      if (distance2(p, q) < distance2(p, best)) best = q;
    return best;
  }
  // Voronoi regions of the corners, the edges and the face in turn.
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Vector3d bp = p - b;
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  // For corners (0,0,0), (4,0,0), (0,4,0) and p = (2,-3,1), vc is -192, d1 is 8 and d3 is -8, so
  // the answer lies 8/16 along ab, at (2,0,0).
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + (d1 / (d1 - d3)) * ab;
  const Vector3d cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + (d2 / (d2 - d6)) * ac;
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
  // The three sum to dot(n, n), which the degenerate test above has kept from being zero.
  const double denom = va + vb + vc;
  return a + (vb / denom) * ab + (vc / denom) * ac;
}

// Adding 2^20 makes cellOf's negative indices non-negative before packing. Cells that shared a key
// would only share a list, since nearest measures each triangle in it.
uint64_t TriangleGrid::key(long x, long y, long z) {
  return (uint64_t(x + (1 << 20)) << 42) ^ (uint64_t(y + (1 << 20)) << 21) ^ uint64_t(z + (1 << 20));
}

long TriangleGrid::cellOf(double v) const {
  // Far-away or non-finite coordinates all fall in the outermost cells.
  const double c = std::floor(v / cell_);
  return long(std::clamp(std::isfinite(c) ? c : 0.0, -double(1 << 20), double(1 << 20)));
}

TriangleGrid::TriangleGrid(const std::vector<float> &xyz, const std::vector<int> &triangles, double cellMm)
    : cell_(cellMm) {
  auto vertex = [&](int i) { return Vector3d(xyz[size_t(i) * 3], xyz[size_t(i) * 3 + 1], xyz[size_t(i) * 3 + 2]); };
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const Vector3d a = vertex(triangles[t]), b = vertex(triangles[t + 1]), c = vertex(triangles[t + 2]);
    const uint32_t index = uint32_t(corners_.size() / 3);
    corners_.insert(corners_.end(), {a, b, c});
    const long x0 = cellOf(std::min({a.x(), b.x(), c.x()})), x1 = cellOf(std::max({a.x(), b.x(), c.x()}));
    const long y0 = cellOf(std::min({a.y(), b.y(), c.y()})), y1 = cellOf(std::max({a.y(), b.y(), c.y()}));
    const long z0 = cellOf(std::min({a.z(), b.z(), c.z()})), z1 = cellOf(std::max({a.z(), b.z(), c.z()}));
    // A box of 8 x 8 x 8 cells is still filed; 9 x 8 x 8 goes to large_.
    if ((x1 - x0 + 1) * (y1 - y0 + 1) * (z1 - z0 + 1) > kMaxCellsPerTriangle) {
      large_.push_back(index);
      continue;
    }
    for (long x = x0; x <= x1; ++x)
      for (long y = y0; y <= y1; ++y)
        for (long z = z0; z <= z1; ++z) cells_[key(x, y, z)].push_back(index);
  }
}

double TriangleGrid::nearest(Vector3d p, double limit) const {
  double best = limit * limit;
  auto consider = [&](uint32_t t) {
    const Vector3d *c = &corners_[size_t(t) * 3];
    // A NaN distance compares false, so std::min keeps best.
    best = std::min(best, distance2(p, closestPointOnTriangle(p, c[0], c[1], c[2])));
  };
  for (uint32_t t : large_) consider(t);
  // A surface point within the limit lies inside this box, so its triangle is filed in a visited
  // cell or in large_. With limit and cell both 5 that is about 3 cells per axis, 27 in all.
  const long x0 = cellOf(p.x() - limit), x1 = cellOf(p.x() + limit);
  const long y0 = cellOf(p.y() - limit), y1 = cellOf(p.y() + limit);
  const long z0 = cellOf(p.z() - limit), z1 = cellOf(p.z() + limit);
  for (long x = x0; x <= x1; ++x)
    for (long y = y0; y <= y1; ++y)
      for (long z = z0; z <= z1; ++z) {
        auto it = cells_.find(key(x, y, z));
        if (it == cells_.end()) continue;
        // A triangle filed in several cells is measured again, which costs time but can't change
        // the minimum.
        for (uint32_t t : it->second) consider(t);
      }
  return std::sqrt(best);
}

}  // namespace tools
