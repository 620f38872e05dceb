// Distance from points to a triangle mesh (the model's surface), for scoring
// how much of the true surface the mesh covers.  Millimetres, any frame.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tools/simcamera.h"

namespace tools {

// The point of triangle (a, b, c) nearest to p (its face, an edge or a
// corner).  A degenerate triangle (collinear or coincident corners) is
// treated as its edges.
Eigen::Vector3d closestPointOnTriangle(Eigen::Vector3d p, Eigen::Vector3d a, Eigen::Vector3d b, Eigen::Vector3d c);

// Triangles filed by the cubic cells their bounding boxes touch, so a
// query looks only at the cells within its limit.
class TriangleGrid {
 public:
  // xyz: 3 floats per vertex; triangles: 3 vertex indices each, every one
  // below the vertex count (the caller checks).  cellMm > 0.
  TriangleGrid(const std::vector<float> &xyz, const std::vector<int> &triangles, double cellMm);
  // Distance from p to the nearest point of any triangle, or `limit` when
  // none is nearer than that.
  double nearest(Eigen::Vector3d p, double limit) const;
  size_t triangles() const { return corners_.size() / 3; }

 private:
  static uint64_t key(long x, long y, long z);
  long cellOf(double v) const;
  double cell_;
  std::vector<Eigen::Vector3d> corners_;  // 3 per triangle
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
  std::vector<uint32_t> large_;  // triangles touching too many cells to file: checked by every query
};

}  // namespace tools
