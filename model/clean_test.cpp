#include <gtest/gtest.h>

#include <cstdint>

#include "model/clean.h"

namespace {

// A dense patch of points between boundaries (0.5 mm grid) beside sparse
// boundary curves (1 mm along each, 10 mm apart), as a dense run gives
// where stripes were filled and where only boundaries were seen; then one
// stray point of each kind 25 mm off.
model::ModelCloud mixedCloud(size_t &curvePoints) {
  model::ModelCloud c;
  auto add = [&](double x, double y, double z, std::uint8_t boundary) {
    c.points.emplace_back(x, y, z);
    c.source.push_back(0);
    c.boundary.push_back(boundary);
  };
  for (int i = 0; i < 120; ++i)
    for (int j = 0; j < 120; ++j) add(i * 0.5, j * 0.5, 0, 0);
  curvePoints = 0;
  for (int line = 0; line < 6; ++line)
    for (int j = 0; j < 60; ++j, ++curvePoints) add(100 + line * 10.0, j * 1.0, 0, 1);
  add(30, 30, 25, 0);
  add(125, 30, 25, 1);
  return c;
}

}  // namespace

// Filtered apart, the boundary curves are judged against each other and
// kept; one filter over the whole cloud takes them for noise.  The strays
// go either way.
TEST(ModelClean, DenseCloudKeepsItsSparseBoundaryParts) {
  size_t curve = 0;
  const model::ModelCloud cloud = mixedCloud(curve);
  ASSERT_TRUE(model::holdsDensePoints(cloud));
  model::CleanOptions options;
  options.carve = false;
  const std::vector<bool> apart = model::pointsToKeep(cloud, {}, options);
  options.denseSeparateStatistics = false;
  const std::vector<bool> together = model::pointsToKeep(cloud, {}, options);

  const size_t patch = 120 * 120;
  auto keptCurve = [&](const std::vector<bool> &keep) {
    size_t n = 0;
    for (size_t i = patch; i < patch + curve; ++i) n += keep[i];
    return n;
  };
  EXPECT_GT(keptCurve(apart), curve * 95 / 100);
  EXPECT_LT(keptCurve(together), curve / 2);
  for (const auto &keep : {apart, together}) {
    EXPECT_FALSE(keep[keep.size() - 1]);
    EXPECT_FALSE(keep[keep.size() - 2]);
    size_t keptPatch = 0;
    for (size_t i = 0; i < patch; ++i) keptPatch += keep[i];
    EXPECT_GT(keptPatch, patch * 95 / 100);
  }
}

// A group smaller than the filter's neighbourhood is still judged (against
// all its points): the dense patch's few boundary points lose their stray.
TEST(ModelClean, SmallGroupsAreFilteredToo) {
  size_t curve = 0;
  model::ModelCloud cloud = mixedCloud(curve);
  // Keep the patch and the last 14 points of the curves, then a stray.
  model::ModelCloud small;
  for (size_t i = 0; i < cloud.points.size() - 2; ++i)
    if (cloud.boundary[i] == 0 || i >= cloud.points.size() - 2 - 14) {
      small.points.push_back(cloud.points[i]);
      small.source.push_back(0);
      small.boundary.push_back(cloud.boundary[i]);
    }
  small.points.emplace_back(150, 45, 400);
  small.source.push_back(0);
  small.boundary.push_back(1);
  model::CleanOptions options;
  options.carve = false;
  ASSERT_LE(15, options.statisticalNeighbours);  // the group is smaller than a neighbourhood
  const std::vector<bool> keep = model::pointsToKeep(small, {}, options);
  EXPECT_FALSE(keep.back());
  size_t keptCurve = 0;
  for (size_t i = keep.size() - 15; i + 1 < keep.size(); ++i) keptCurve += keep[i];
  EXPECT_EQ(keptCurve, 14u);
}

// Nothing farther from the turntable axis than the nearest camera is kept.
TEST(ModelClean, PointsBeyondTheCamerasReachAreRemoved) {
  scan::Turntable table;  // axis: the y axis through (30, 0, 0)
  table.pointWorld[0] = 30;
  model::SourceView near, far;
  near.camera.pose.centreWorld = geometry::vecCreate(30, 500, 600, 1);   // 600 mm from the axis
  far.camera.pose.centreWorld = geometry::vecCreate(-1000, 0, 0, 1);   // 1030 mm
  model::ModelCloud cloud;
  for (const Eigen::Vector3d &p : {Eigen::Vector3d(30, 5000, 0), Eigen::Vector3d(629, -40, 0),
                                   Eigen::Vector3d(30, 0, 601), Eigen::Vector3d(5e9, 0, 0)}) {
    cloud.points.push_back(p);
    cloud.source.push_back(0);
  }
  EXPECT_EQ(model::withinTurntableReach(cloud, {near, far}, table), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(model::withinTurntableReach(cloud, {}, table), (std::vector<bool>{true, true, true, true}));
  model::CleanOptions options;
  options.carve = false;
  options.statisticalNeighbours = 0;
  EXPECT_EQ(model::pointsToKeep(cloud, {near, far}, options, &table), (std::vector<bool>{true, true, false, false}));
}

namespace {

// Two views (rotations 1 and 2) that saw a wall 100 mm away on columns 0..40
// of their 64 x 64 pixels, one point a pixel, and nothing right of it; and
// the points of rotation 0 to judge, by pixel column and depth.
struct WallViews {
  model::ModelCloud cloud;
  std::vector<model::SourceView> views;
  WallViews() {
    for (int source : {1, 2}) {
      model::SourceView v;
      v.camera.pinhole = geometry::centredPinhole(100, 64, 64);
      v.source = source;
      views.push_back(v);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x <= 40; ++x) add(x, y, 100, source);
    }
  }
  // A point that the views see at pixel (x, y), depth mm.
  size_t add(double x, double y, double depth, int source) {
    cloud.points.emplace_back((x - 32) * depth / 100, (y - 32) * depth / 100, -depth);
    cloud.source.push_back(source);
    cloud.boundary.push_back(1);
    return cloud.points.size() - 1;
  }
};

}  // namespace

// A stray point 50 mm in front of the wall where the views' points end
// (column 40: its neighbourhood is 6 of 9 pixels seen) is seen through on
// part of its neighbourhood only: the full rule keeps it, two views' partial
// evidence removes it.  A point on the wall there, and a point in front of
// the wall past its edge (its own pixel unseen), stay; asking for more views
// than saw through it removes nothing.
TEST(ModelClean, PartialCarvingRemovesAStrayAtAnEdgeAndKeepsTheSurface) {
  WallViews w;
  const size_t stray = w.add(40, 20, 50, 0), onWall = w.add(40, 30, 100.5, 0), pastEdge = w.add(41, 40, 50, 0);
  model::CleanOptions options;
  options.statisticalNeighbours = 0;
  const std::vector<int> partial = model::partialFreeSpaceVotes(w.cloud, w.views, options);
  EXPECT_EQ(partial[stray], 2);
  EXPECT_EQ(partial[onWall], 0);
  EXPECT_EQ(partial[pastEdge], 0);
  EXPECT_EQ(model::freeSpaceVotes(w.cloud, w.views, options)[stray], 0);

  std::vector<bool> keep = model::pointsToKeep(w.cloud, w.views, options);
  EXPECT_TRUE(keep[stray]) << "off by default";
  options.partialCarveViews = 2;
  keep = model::pointsToKeep(w.cloud, w.views, options);
  EXPECT_FALSE(keep[stray]);
  EXPECT_TRUE(keep[onWall]);
  EXPECT_TRUE(keep[pastEdge]);
  size_t wallKept = 0;
  for (size_t i = 0; i < stray; ++i) wallKept += keep[i];
  EXPECT_EQ(wallKept, stray);
  options.partialCarveViews = 3;
  EXPECT_TRUE(model::pointsToKeep(w.cloud, w.views, options)[stray]);
}
