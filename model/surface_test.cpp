#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "model/surface.h"

namespace {

// Boundary curves as lines along y, `spacing` mm apart across x, 1 mm
// between points along each, on the plane z = 0.5 x (or, `wrapped`, round a
// 3.5 mm pin, a line every 60 degrees), with 0.05 mm of noise in every
// coordinate; `boundary` is each point's mark.
model::ModelCloud curveCloud(double spacing, bool wrapped, std::uint8_t boundary) {
  model::ModelCloud c;
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 0.05);
  for (int line = 0; line < 6; ++line)
    for (int j = 0; j < 200; ++j) {
      const double a = line * M_PI / 3;
      Eigen::Vector3d p = wrapped ? Eigen::Vector3d(3.5 * std::cos(a), j * 1.0, 3.5 * std::sin(a))
                                  : Eigen::Vector3d(line * spacing, j * 1.0, 0.5 * line * spacing);
      p += Eigen::Vector3d(noise(random), noise(random), noise(random));
      c.points.push_back(p);
      c.source.push_back(0);
      c.boundary.push_back(boundary);
    }
  return c;
}

// Two fins 4 mm thick, 60 mm deep (z) and 80 mm tall (y), 26 mm apart
// (their inner faces at x = 0 and x = 26): the points a scan gives of them,
// stripe curves up their faces every `curveMm` mm of z (1 mm between points
// along a curve), with normals square to the faces.  No point lies in the
// slot's open top.
model::ModelCloud finCloud(double curveMm) {
  model::ModelCloud c;
  auto add = [&](const Eigen::Vector3d &p, const Eigen::Vector3d &n) {
    c.points.push_back(p);
    c.normals.push_back(n);
    c.source.push_back(0);
    c.boundary.push_back(1);
  };
  for (const double face : {-4.0, 0.0, 26.0, 30.0}) {
    const double out = (face == 0.0 || face == 30.0) ? 1 : -1;
    for (double z = 0; z <= 60; z += curveMm)
      for (int y = 0; y <= 80; ++y) add(Eigen::Vector3d(face, y, z), Eigen::Vector3d(out, 0, 0));
  }
  return c;
}

// Degrees between a normal and the plane's, either way round.
double offPlane(const Eigen::Vector3d &n) {
  const Eigen::Vector3d truth = Eigen::Vector3d(-0.5, 0, 1).normalized();
  return std::acos(std::min(1.0, std::fabs(n.normalized().dot(truth)))) * 180 / M_PI;
}

}  // namespace

// Curves 40 mm apart: each point's 30 neighbours lie on its own curve, so
// their plane is any plane through it; the wider neighbourhood reaches the
// next curves and gives the surface's normal.  Where the neighbourhood
// already spans curves (5 mm apart), round a pin (the wider neighbourhood
// is not flat) and for points between boundaries the normals stay those
// of the 30 neighbours.
TEST(ModelNormals, CurvesFarApartTakeTheirNeighbourCurvesPlane) {
  const std::vector<Eigen::Vector3d> viewpoint = {Eigen::Vector3d(-500, 100, 1000)};
  model::NormalOptions off;
  off.widerNeighbours = 0;
  struct Case {
    const char *what;
    model::ModelCloud cloud;
    bool refitted;
  };
  const Case cases[] = {
      {"curves 40 mm apart", curveCloud(40, false, 1), true},
      {"curves 5 mm apart", curveCloud(5, false, 1), false},
      {"round a pin", curveCloud(0, true, 1), false},
      {"points between boundaries", curveCloud(40, false, 0), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    model::ModelCloud first = c.cloud, refit = c.cloud;
    model::estimateNormals(first, viewpoint, off);
    model::estimateNormals(refit, viewpoint, model::NormalOptions());
    ASSERT_EQ(refit.normals.size(), refit.points.size());
    size_t changed = 0, firstOff = 0;
    for (size_t i = 0; i < refit.points.size(); ++i) {
      changed += (refit.normals[i] - first.normals[i]).norm() > 1e-9;
      firstOff += offPlane(first.normals[i]) > 20;
      // Turned toward the cameras either way.
      EXPECT_GT(refit.normals[i].dot(viewpoint[0] - refit.points[i]), 0);
    }
    if (c.refitted) {
      // Away from the outer curves' ends every normal is the plane's.
      for (size_t i = 0; i < refit.points.size(); ++i) {
        if (refit.points[i].y() > 40 && refit.points[i].y() < 160) {
          EXPECT_LT(offPlane(refit.normals[i]), 2.0) << i;
        }
      }
      EXPECT_GT(firstOff, refit.points.size() / 4);  // the fault: the first fit is any plane
      EXPECT_GT(changed, refit.points.size() / 2);
    } else {
      EXPECT_EQ(changed, 0u);
    }
  }
}

// A vertex far from the points whose normal crosses theirs is the solver's
// bridge (the slot's open top); one as far but along the points' surface
// (between two stripe curves of a fin's face) or near the points is kept,
// and with the trim off nothing is marked.
TEST(ModelMeshTrim, VerticesAcrossThePointsSurfaceAreMarked) {
  const model::ModelCloud cloud = finCloud(20);
  model::MeshOptions on;
  on.acrossTrimMm = 5;
  const struct {
    const char *what;
    Eigen::Vector3d vertex, normal;
    bool across;
    double trimMm;
  } rows[] = {
      {"the slot's open top, midway", {13, 80, 30}, {0, 1, 0}, true, 5},
      {"the slot's open top, tilted", {13, 79, 30}, Eigen::Vector3d(0.3, 1, 0).normalized(), true, 5},
      {"a fin's face between two curves", {30, 40, 10}, {1, 0, 0}, false, 5},
      {"the slot's top near a fin's edge", {2, 80, 20}, {0, 1, 0}, false, 5},
      {"the slot's open top, the trim off", {13, 80, 30}, {0, 1, 0}, false, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    model::MeshOptions o = on;
    o.acrossTrimMm = row.trimMm;
    const std::vector<bool> across = model::verticesAcrossPoints({row.vertex}, {row.normal}, cloud, o);
    ASSERT_EQ(across.size(), 1u);
    EXPECT_EQ(across[0], row.across);
  }
}

// Marked vertices go by patches: on a strip of triangles, a run of 40
// marked vertices stays marked whole, one of 5 is unmarked, and two runs
// that touch only through an unmarked vertex are two patches.
TEST(ModelMeshTrim, OnlyLargePatchesOfMarkedVerticesStay) {
  // Vertices 0..199 along a strip: faces (i, i+1, i+2).
  std::vector<Eigen::Vector3i> strip;
  for (int i = 0; i + 2 < 200; ++i) strip.emplace_back(i, i + 1, i + 2);
  std::vector<bool> marked(200, false);
  for (int i = 10; i < 50; ++i) marked[size_t(i)] = true;   // 40: a broad patch
  for (int i = 80; i < 85; ++i) marked[size_t(i)] = true;   // 5: a spot
  for (int i = 120; i < 140; ++i) marked[size_t(i)] = true; // 20 and 20, apart:
  for (int i = 142; i < 162; ++i) marked[size_t(i)] = true; // 140, 141 unmarked
  const std::vector<bool> kept = model::largeMarkedPatches(marked, strip, 30);
  ASSERT_EQ(kept.size(), marked.size());
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kept[size_t(i)], i >= 10 && i < 50);
  }
  // With a smaller least size the spot goes too, and nothing unmarked is marked.
  const std::vector<bool> all = model::largeMarkedPatches(marked, strip, 5);
  EXPECT_EQ(all, marked);
}

// Curves 40 mm apart on the plane z = 0.5 x with rings along them, z
// rising and falling by 2 mm over 20 mm of y: the wide fits give the
// plane's normal, off the true one by up to 32 degrees on the rings'
// flanks (measured: 24 degrees median); made square to each curve's own
// direction over its 5 nearest points, the normals follow the rings (1
// degree).  Points between boundaries keep theirs.
TEST(ModelNormals, NormalsFollowTheirCurveWhenAsked) {
  auto ring = [](double y) { return 2.0 * std::sin(2 * M_PI * y / 20); };
  auto slope = [](double y) { return 2.0 * 2 * M_PI / 20 * std::cos(2 * M_PI * y / 20); };
  auto cloudOf = [&](std::uint8_t boundary) {
    model::ModelCloud c;
    for (int line = 0; line < 6; ++line)
      for (int j = 0; j < 200; ++j) {
        const double y = j * 1.0;
        c.points.push_back(Eigen::Vector3d(line * 40.0, y, 0.5 * line * 40.0 + ring(y)));
        c.source.push_back(0);
        c.boundary.push_back(boundary);
      }
    return c;
  };
  const std::vector<Eigen::Vector3d> viewpoint = {Eigen::Vector3d(-500, 100, 1000)};
  model::NormalOptions follow;
  follow.curveNeighbours = 5;
  // Median degrees off the true normal, away from the curves' ends.
  auto medianOff = [&](const model::ModelCloud &c) {
    std::vector<double> off;
    for (size_t i = 0; i < c.points.size(); ++i) {
      const double y = c.points[i].y();
      if (y < 20 || y > 180) continue;
      const Eigen::Vector3d truth = Eigen::Vector3d(-0.5, -slope(y), 1).normalized();
      off.push_back(std::acos(std::min(1.0, std::fabs(c.normals[i].dot(truth)))) * 180 / M_PI);
    }
    std::sort(off.begin(), off.end());
    return off[off.size() / 2];
  };
  model::ModelCloud plain = cloudOf(1), followed = cloudOf(1), between = cloudOf(0), betweenFollowed = cloudOf(0);
  model::estimateNormals(plain, viewpoint, model::NormalOptions());
  model::estimateNormals(followed, viewpoint, follow);
  model::estimateNormals(between, viewpoint, model::NormalOptions());
  model::estimateNormals(betweenFollowed, viewpoint, follow);
  EXPECT_GT(medianOff(plain), 15.0);  // the fault: the rings smoothed away
  EXPECT_LT(medianOff(followed), 3.0);
  for (size_t i = 0; i < followed.points.size(); ++i) {
    EXPECT_GT(followed.normals[i].dot(viewpoint[0] - followed.points[i]), 0) << i;
    EXPECT_EQ(betweenFollowed.normals[i], between.normals[i]) << i;
  }
}
