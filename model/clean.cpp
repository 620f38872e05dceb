#include "model/clean.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <open3d/geometry/PointCloud.h>

namespace model {

namespace {

const float kNothing = std::numeric_limits<float>::infinity();
const uint64_t kMaxViewPixels = uint64_t(1) << 26;

// The first surface a view saw, per pixel (depth in mm, infinity where its
// points show nothing): its own points, joined along image rows and columns
// across short gaps where the depth is continuous, since the points lie on
// stripe boundaries a few pixels apart.
struct DepthMap {
  int width = 0, height = 0;
  std::vector<float> depth;
  float at(int x, int y) const { return depth[size_t(y) * width + x]; }
};

struct Splat {
  int line;
  double pos, depth;
};

void fillRuns(std::vector<Splat> &splats, const CleanOptions &options, bool alongRows, DepthMap &map) {
  std::sort(splats.begin(), splats.end(), [](const Splat &a, const Splat &b) {
    return a.line != b.line ? a.line < b.line : a.pos < b.pos;
  });
  auto put = [&](int line, int pos, double d) {
    const int x = alongRows ? pos : line, y = alongRows ? line : pos;
    if (x < 0 || y < 0 || x >= map.width || y >= map.height) return;
    float &cell = map.depth[size_t(y) * map.width + x];
    cell = std::min(cell, float(d));
  };
  for (size_t i = 0; i < splats.size(); ++i) {
    const Splat &a = splats[i];
    put(a.line, int(std::lround(a.pos)), a.depth);
    if (i + 1 == splats.size()) break;
    const Splat &b = splats[i + 1];
    if (b.line != a.line || b.pos - a.pos > options.fillGapPx || std::fabs(b.depth - a.depth) > options.fillJumpMm)
      continue;
    for (int p = int(std::ceil(a.pos)); p <= int(std::floor(b.pos)); ++p) {
      const double t = b.pos > a.pos ? (p - a.pos) / (b.pos - a.pos) : 0;
      put(a.line, p, a.depth + t * (b.depth - a.depth));
    }
  }
}

// boundariesOnly: only the points on a boundary (cloud.boundary) show it.
DepthMap viewDepthMap(const ModelCloud &cloud, const SourceView &view, const CleanOptions &options,
                      bool boundariesOnly) {
  DepthMap map;
  map.width = view.camera.pinhole.width;
  map.height = view.camera.pinhole.height;
  map.depth.assign(size_t(map.width) * map.height, kNothing);
  std::vector<Splat> rows;
  for (size_t i = 0; i < cloud.points.size(); ++i) {
    if (cloud.source[i] != view.source) continue;
    if (boundariesOnly && cloud.boundary[i] == 0) continue;
    PixelHit hit;
    if (!projectToPixel(view.camera, cloud.points[i], &hit)) continue;
    if (!(hit.u > -1 && hit.v > -1 && hit.u < map.width && hit.v < map.height)) continue;
    rows.push_back({int(std::lround(hit.v)), hit.u, hit.depthMm});
  }
  fillRuns(rows, options, true, map);
  // Then down the columns of what the rows gave, to close rows the points
  // skipped (camera 2 sees camera 1's rows at fractional heights).
  std::vector<Splat> columns;
  for (int y = 0; y < map.height; ++y)
    for (int x = 0; x < map.width; ++x)
      if (map.at(x, y) != kNothing) columns.push_back({x, double(y), map.at(x, y)});
  CleanOptions columnFill = options;
  columnFill.fillGapPx = 3.0;
  fillRuns(columns, columnFill, false, map);
  return map;
}

// Open3D's statistical filter over the kept points of one kind (boundary
// 1 or 0; -1: all), clearing keep[] for those it rejects.
void statisticalFilter(const ModelCloud &cloud, const CleanOptions &options, int kind, std::vector<bool> &keep) {
  open3d::geometry::PointCloud pcd;
  std::vector<size_t> index;
  for (size_t i = 0; i < keep.size(); ++i)
    if (keep[i] && (kind < 0 || cloud.boundary[i] == kind)) {
      pcd.points_.push_back(cloud.points[i]);
      index.push_back(i);
    }
  if (pcd.points_.empty()) return;
  const size_t neighbours = std::min(size_t(options.statisticalNeighbours), pcd.points_.size());
  const auto kept = std::get<1>(pcd.RemoveStatisticalOutliers(neighbours, options.statisticalStdRatio));
  std::vector<bool> inlier(index.size(), false);
  for (size_t k : kept) inlier[k] = true;
  for (size_t k = 0; k < index.size(); ++k)
    if (!inlier[k]) keep[index[k]] = false;
}

// Free-space votes of every view of another rotation; a view votes when at
// least minSeen of the 9 pixels around the point's projection (the centre
// among them) show surface, all of it carveMarginMm or more behind the point.
std::vector<int> carveVotesOf(const ModelCloud &cloud, const std::vector<SourceView> &views,
                              const CleanOptions &options, int minSeen) {
  std::vector<int> votes(cloud.points.size(), 0);
  const bool boundariesOnly = options.denseDepthFromBoundaries && holdsDensePoints(cloud);
  for (const SourceView &view : views) {
    // A calibration may claim any size up to 999999 a side; beyond 64
    // megapixels the view takes no part rather than exhaust the memory.
    if (uint64_t(view.camera.pinhole.width) * uint64_t(view.camera.pinhole.height) > kMaxViewPixels) continue;
    const DepthMap map = viewDepthMap(cloud, view, options, boundariesOnly);
    for (size_t i = 0; i < cloud.points.size(); ++i) {
      if (cloud.source[i] == view.source) continue;
      PixelHit hit;
      if (!projectToPixel(view.camera, cloud.points[i], &hit)) continue;
      const int x = int(std::lround(hit.u)), y = int(std::lround(hit.v));
      if (x < 1 || y < 1 || x >= map.width - 1 || y >= map.height - 1) continue;
      // The neighbourhood must show surface behind the point (all of it, for
      // a vote of its own), so a point beside a silhouette is not removed by
      // a ray that passed it.
      if (map.at(x, y) == kNothing) continue;
      float nearest = kNothing;
      int seen = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const float d = map.at(x + dx, y + dy);
          if (d == kNothing) continue;
          ++seen;
          nearest = std::min(nearest, d);
        }
      if (seen >= minSeen && hit.depthMm < nearest - options.carveMarginMm) ++votes[i];
    }
  }
  return votes;
}

}  // namespace

std::vector<int> freeSpaceVotes(const ModelCloud &cloud, const std::vector<SourceView> &views,
                                const CleanOptions &options) {
  return carveVotesOf(cloud, views, options, 9);
}

std::vector<int> partialFreeSpaceVotes(const ModelCloud &cloud, const std::vector<SourceView> &views,
                                       const CleanOptions &options) {
  return carveVotesOf(cloud, views, options, 6);
}

std::vector<bool> withinTurntableReach(const ModelCloud &cloud, const std::vector<SourceView> &views,
                                       const scan::Turntable &turntable) {
  const Eigen::Vector3d c = Eigen::Map<const Eigen::Vector3d>(turntable.pointWorld);
  const Eigen::Vector3d d = Eigen::Map<const Eigen::Vector3d>(turntable.axisWorld).normalized();
  auto fromAxis = [&](const Eigen::Vector3d &p) {
    const Eigen::Vector3d v = p - c;
    return (v - v.dot(d) * d).norm();
  };
  double reach = std::numeric_limits<double>::infinity();
  for (const SourceView &view : views) reach = std::min(reach, fromAxis(centreWorldOf(view.camera.pose)));
  std::vector<bool> inside(cloud.points.size());
  for (size_t i = 0; i < inside.size(); ++i) inside[i] = fromAxis(cloud.points[i]) < reach;
  return inside;
}

std::vector<bool> pointsToKeep(const ModelCloud &cloud, const std::vector<SourceView> &views,
                               const CleanOptions &options, const scan::Turntable *turntable) {
  std::vector<bool> keep(cloud.points.size(), true);
  if (turntable) keep = withinTurntableReach(cloud, views, *turntable);
  if (options.carve) {
    const std::vector<int> votes = freeSpaceVotes(cloud, views, options);
    for (size_t i = 0; i < keep.size(); ++i) keep[i] = keep[i] && votes[i] < options.carveVotes;
  }
  if (options.carve && options.partialCarveViews > 0) {
    const std::vector<int> votes = partialFreeSpaceVotes(cloud, views, options);
    for (size_t i = 0; i < keep.size(); ++i) keep[i] = keep[i] && votes[i] < options.partialCarveViews;
  }
  if (options.statisticalNeighbours > 0) {
    if (options.denseSeparateStatistics && holdsDensePoints(cloud)) {
      statisticalFilter(cloud, options, 1, keep);
      statisticalFilter(cloud, options, 0, keep);
    } else {
      statisticalFilter(cloud, options, -1, keep);
    }
  }
  // After the statistical filter, which judges each point against its
  // neighbours' spacing: without the points off their planes that spacing
  // is tighter, and the filter would take true points instead.
  if (options.stripePlaneMarginMm > 0 && cloud.planeOffset.size() == keep.size())
    for (size_t i = 0; i < keep.size(); ++i)
      keep[i] = keep[i] && !(cloud.planeOffset[i] > options.stripePlaneMarginMm);
  return keep;
}

}  // namespace model
