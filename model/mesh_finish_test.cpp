// Mesh finishing on a fixture whose answers are known exactly: a closed box
// of 2 mm grid squares (10 x 10 x 10 mm, from y = -2 to 8) standing 2 mm
// through the turntable top y = -1 ... or 0, with holes cut in its top and a
// loose four-face speck beside it.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <open3d/geometry/TriangleMesh.h>

#include "model/mesh_finish.h"

namespace {

using model::FinishOptions;
using model::ModelMesh;
using model::TablePlane;

const double kSide = 10, kBottomY = -2, kStep = 2;

// The box's surface as a welded grid, every face turned outward.  The top's
// grid squares listed in `holes` (column, row: x and z from the box's corner,
// in steps) are left out.
ModelMesh gridBox(const std::set<std::pair<int, int>> &holes) {
  ModelMesh mesh;
  std::map<std::array<long, 3>, int> index;
  auto vertex = [&](Eigen::Vector3d p) {
    const std::array<long, 3> key{std::lround(p.x() * 1000), std::lround(p.y() * 1000), std::lround(p.z() * 1000)};
    auto [it, added] = index.emplace(key, int(mesh.vertices.size()));
    if (added) {
      mesh.vertices.push_back(p);
      mesh.colours.emplace_back(200, 100, 50);
    }
    return it->second;
  };
  const int n = int(kSide / kStep);
  const Eigen::Vector3d corner(0, kBottomY, 0);
  // Each face: origin, two edge directions (u x v points outward).
  struct Face {
    Eigen::Vector3d origin, u, v;
    bool top;
  };
  const Face faces[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, false},  // bottom, -y
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, true},   // top, +y
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, false},  // -z
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, false},  // +z
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, false},  // -x
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, false},  // +x
  };
  for (const Face &f : faces)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        if (f.top && holes.count({i, j})) continue;
        auto at = [&](int a, int b) {
          return vertex(corner + kSide * f.origin + kStep * (a * f.u + b * f.v));
        };
        const int p00 = at(i, j), p10 = at(i + 1, j), p11 = at(i + 1, j + 1), p01 = at(i, j + 1);
        mesh.triangles.emplace_back(p00, p10, p11);
        mesh.triangles.emplace_back(p00, p11, p01);
      }
  return mesh;
}

// A closed tetrahedron of four faces, 20 mm to the side of the box (or
// at `corner`).
void addSpeck(ModelMesh &mesh, Eigen::Vector3d corner = Eigen::Vector3d(30, 3, 0)) {
  const int b = int(mesh.vertices.size());
  for (const Eigen::Vector3d &p : {corner, Eigen::Vector3d(corner + Eigen::Vector3d::UnitX()),
                                   Eigen::Vector3d(corner + Eigen::Vector3d::UnitY()),
                                   Eigen::Vector3d(corner + Eigen::Vector3d::UnitZ())}) {
    mesh.vertices.push_back(p);
    mesh.colours.emplace_back(0, 0, 0);
  }
  mesh.triangles.emplace_back(b, b + 2, b + 1);
  mesh.triangles.emplace_back(b, b + 1, b + 3);
  mesh.triangles.emplace_back(b, b + 3, b + 2);
  mesh.triangles.emplace_back(b + 1, b + 2, b + 3);
}

// The volume the faces enclose (divergence theorem): exact for a closed
// mesh whose faces all turn outward; a face turned the wrong way changes it.
double enclosedVolume(const ModelMesh &mesh) {
  double v = 0;
  for (const Eigen::Vector3i &t : mesh.triangles)
    v += mesh.vertices[size_t(t[0])].dot(mesh.vertices[size_t(t[1])].cross(mesh.vertices[size_t(t[2])])) / 6.0;
  return v;
}

// The faces' total area, each counted unsigned: faces that overlap count twice.
double surfaceArea(const ModelMesh &mesh) {
  double a = 0;
  for (const Eigen::Vector3i &t : mesh.triangles)
    a += 0.5 * (mesh.vertices[size_t(t[1])] - mesh.vertices[size_t(t[0])])
                   .cross(mesh.vertices[size_t(t[2])] - mesh.vertices[size_t(t[0])])
                   .norm();
  return a;
}

double lowestY(const ModelMesh &mesh) {
  double y = 1e9;
  for (const Eigen::Vector3d &p : mesh.vertices) y = std::min(y, p.y());
  return y;
}

TablePlane tableAt(double y) {
  TablePlane plane;
  plane.pointWorld = Eigen::Vector3d(5, y, 5);
  return plane;
}

TEST(MeshFinish, TheFixtureIsClosedAndEnclosesTheBox) {
  ModelMesh box = gridBox({});
  const model::MeshTopology t = model::meshTopology(box, true);
  EXPECT_TRUE(t.watertight());
  EXPECT_EQ(t.components, 1u);
  EXPECT_NEAR(enclosedVolume(box), 1000, 1e-9);
}

// One row a combination of steps, with what the result must be.
struct FinishRow {
  const char *what;
  double tableY;
  std::set<std::pair<int, int>> holes;  // top squares left out
  bool speck;
  FinishOptions options;
  size_t boundaryEdges, components;
  size_t holesFilled, holesLeft, componentsRemoved;  // holesLeft: loops open at the end
  double lowest;   // lowest vertex y
  double volume;   // enclosed volume and surface area, checked when the
  double area;     // result is closed (NAN: not checked)
  bool watertight;
};

FinishOptions cutOnly() { FinishOptions o; o.cutBelowTable = true; return o; }
FinishOptions pieces(size_t n) { FinishOptions o; o.minComponentFaces = n; return o; }
FinishOptions fill(double mm) { FinishOptions o; o.fillHoleMm = mm; return o; }
FinishOptions cutAndFill(double mm) { FinishOptions o = fill(mm); o.cutBelowTable = true; return o; }
FinishOptions watertight(size_t minFaces) { FinishOptions o; o.watertight = true; o.minComponentFaces = minFaces; return o; }

TEST(MeshFinish, StepsGiveTheExactResult) {
  const std::set<std::pair<int, int>> square{{2, 2}}, ell{{1, 1}, {2, 1}, {1, 2}};
  const FinishRow rows[] = {
      // The cut through the faces (y = -1, between grid lines): a 40-edge
      // outline (each side's 6 vertical edges and 5 diagonals crossed) and
      // the top's 4-edge hole open.
      {"cut between grid lines", -1, square, false, cutOnly(), 44, 1, 0, 2, 0, -1, NAN, NAN, false},
      // The cut along a grid line: no new vertex, 20 edges.
      {"cut along a grid line", 0, square, false, cutOnly(), 24, 1, 0, 2, 0, 0, NAN, NAN, false},
      // Two closed pieces are watertight together.
      {"speck kept below the size", -1, {}, true, pieces(4), 0, 2, 0, 0, 0, -2, NAN, NAN, true},
      {"speck removed", -1, {}, true, pieces(5), 0, 1, 0, 0, 1, -2, 1000, 600, true},
      // The 8 mm hole closes with the limit at 8 mm, not at 7.9.
      {"square hole closed", -1, square, false, fill(8), 0, 1, 1, 0, 0, -2, 1000, 600, true},
      {"square hole too long", -1, square, false, fill(7.9), 4, 1, 0, 1, 0, -2, NAN, NAN, false},
      // An L of three squares (16 mm around, one corner turning inward):
      // closed flat without overlapping faces, so the box's volume and area
      // come back whole.
      {"L-shaped hole closed", -1, ell, false, fill(16), 0, 1, 1, 0, 0, -2, 1000, 600, true},
      // The cut's 40 mm outline stays open below a 40 mm limit.
      {"cut and small holes", -1, square, false, cutAndFill(20), 40, 1, 1, 1, 0, -1, NAN, NAN, false},
      // For printing: cut, speck gone, bottom and top closed: 10 x 10 x 9.
      {"watertight", -1, ell, true, watertight(5), 0, 1, 2, 0, 1, -1, 900, 560, true},
  };
  for (const FinishRow &row : rows) {
    ModelMesh mesh = gridBox(row.holes);
    if (row.speck) addSpeck(mesh);
    const TablePlane plane = tableAt(row.tableY);
    const model::FinishReport r = model::finishMesh(mesh, &plane, row.options);
    const model::MeshTopology t = model::meshTopology(mesh, true);
    EXPECT_EQ(t.boundaryEdges, row.boundaryEdges) << row.what;
    EXPECT_EQ(t.components, row.components) << row.what;
    EXPECT_EQ(r.holesFilled, row.holesFilled) << row.what;
    EXPECT_EQ(r.holesLeft, row.holesLeft) << row.what;
    EXPECT_EQ(r.componentsRemoved, row.componentsRemoved) << row.what;
    EXPECT_NEAR(lowestY(mesh), row.lowest, 1e-12) << row.what;
    EXPECT_EQ(t.watertight(), row.watertight) << row.what;
    if (!std::isnan(row.volume)) {
      EXPECT_NEAR(enclosedVolume(mesh), row.volume, 1e-9) << row.what;
      EXPECT_NEAR(surfaceArea(mesh), row.area, 1e-9) << row.what;
    }
    // Normals recomputed, unit, pointing outward on the box's side faces.
    ASSERT_EQ(mesh.normals.size(), mesh.vertices.size()) << row.what;
    ASSERT_EQ(mesh.colours.size(), mesh.vertices.size()) << row.what;
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
      EXPECT_NEAR(mesh.normals[i].norm(), 1.0, 1e-9) << row.what;
      if (std::abs(mesh.vertices[i].x() - kSide) < 1e-9 && mesh.vertices[i].y() > 0.5 && mesh.vertices[i].y() < 7.5) {
        EXPECT_GT(mesh.normals[i].x(), 0.5) << row.what;
      }
    }
  }
}

// The cut's new vertices lie on the plane with colours between their edge's
// ends; the faces cut are counted.
TEST(MeshFinish, CutVerticesLieOnTheTableWithInterpolatedColours) {
  ModelMesh mesh = gridBox({});
  // The lower half of the side faces white, so the cut (1 mm up a 2 mm
  // edge from y = -2) falls midway between white and the box's colour.
  for (size_t i = 0; i < mesh.vertices.size(); ++i)
    if (mesh.vertices[i].y() < kBottomY + 1e-9) mesh.colours[i] = Eigen::Vector3d(255, 255, 255);
  const size_t cut = model::cutBelowPlane(mesh, tableAt(-1));
  // Below or across y = -1: the bottom's 50 faces and the sides' first row
  // of squares, 4 x 5 x 2 faces.
  EXPECT_EQ(cut, 90u);
  size_t onPlane = 0;
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    EXPECT_GE(mesh.vertices[i].y(), -1.0 - 1e-12);
    if (std::abs(mesh.vertices[i].y() + 1) < 1e-12) {
      ++onPlane;
      // Every cut edge (vertical or diagonal) runs from y = -2 to 0.
      EXPECT_NEAR(mesh.colours[i].x(), 0.5 * (255 + 200), 1e-9);
      EXPECT_NEAR(mesh.colours[i].y(), 0.5 * (255 + 100), 1e-9);
    }
  }
  EXPECT_EQ(onPlane, 40u);
}

// Faces crossing: a speck pushed half through the box's +x wall.  The
// check agrees with Open3D's own test of every pair.
TEST(MeshFinish, CrossingFacesKeepAClosedMeshFromBeingWatertight) {
  for (double x : {20.0, 9.5}) {
    ModelMesh mesh = gridBox({});
    addSpeck(mesh, Eigen::Vector3d(x, 3.3, 3.3));
    const model::MeshTopology t = model::meshTopology(mesh, true);
    open3d::geometry::TriangleMesh o;
    o.vertices_ = mesh.vertices;
    o.triangles_ = mesh.triangles;
    EXPECT_EQ(t.selfIntersecting, o.IsSelfIntersecting()) << x;
    EXPECT_EQ(t.selfIntersecting, x < 10) << x;
    EXPECT_EQ(t.boundaryEdges, 0u) << x;
    EXPECT_EQ(t.watertight(), x > 10) << x;
  }
}

TEST(MeshFinish, TableUpFollowsTheObjectWhicheverWayTheAxisPoints) {
  const ModelMesh box = gridBox({});
  for (double axisY : {1.0, -1.0}) {
    scan::Turntable t;
    t.pointWorld[1] = -1;
    t.axisWorld[1] = axisY;
    const TablePlane plane = model::tablePlane(t, box.vertices);
    EXPECT_NEAR(plane.upWorld.y(), 1.0, 1e-12) << axisY;
    EXPECT_NEAR(plane.heightOf(Eigen::Vector3d(0, 3, 0)), 4.0, 1e-12) << axisY;
  }
}

TEST(MeshFinish, DecimationKeepsToTheBudget) {
  ModelMesh mesh = gridBox({});
  FinishOptions o;
  o.maxFaces = 100;
  const model::FinishReport r = model::finishMesh(mesh, nullptr, o);
  EXPECT_EQ(r.facesBeforeDecimation, 300u);
  EXPECT_LE(mesh.triangles.size(), 100u);
  EXPECT_GT(mesh.triangles.size(), 50u);
  // Every vertex still on the box's surface (quadric decimation of flat
  // faces keeps them flat).
  for (const Eigen::Vector3d &p : mesh.vertices) {
    const double inside = std::min({p.x(), kSide - p.x(), p.y() - kBottomY, kBottomY + kSide - p.y(), p.z(), kSide - p.z()});
    EXPECT_NEAR(inside, 0.0, 1e-6);
  }
  // A budget the mesh already meets changes nothing.
  ModelMesh same = gridBox({});
  o.maxFaces = 300;
  EXPECT_EQ(model::finishMesh(same, nullptr, o).facesBeforeDecimation, 0u);
  EXPECT_EQ(same.triangles.size(), 300u);
}

// A small fin on one of the box's edges gives that edge a third face: for
// printing it goes, and the box comes out closed.
TEST(MeshFinish, WatertightRemovesAFinOnAnEdge) {
  ModelMesh mesh = gridBox({});
  // The edge from (0, 8, 0) to (2, 8, 0) on the top's rim, and a point just off it.
  int a = -1, b = -1;
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    if ((mesh.vertices[i] - Eigen::Vector3d(0, 8, 0)).norm() < 1e-9) a = int(i);
    if ((mesh.vertices[i] - Eigen::Vector3d(2, 8, 0)).norm() < 1e-9) b = int(i);
  }
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  mesh.vertices.emplace_back(1, 8.3, -0.3);
  mesh.colours.emplace_back(0, 0, 0);
  mesh.triangles.emplace_back(a, b, int(mesh.vertices.size()) - 1);
  EXPECT_EQ(model::meshTopology(mesh, false).nonManifoldEdges, 1u);
  FinishOptions o;
  o.watertight = true;
  const TablePlane plane = tableAt(-1);
  model::finishMesh(mesh, &plane, o);
  const model::MeshTopology t = model::meshTopology(mesh, true);
  EXPECT_EQ(t.nonManifoldEdges, 0u);
  EXPECT_TRUE(t.watertight());
  EXPECT_NEAR(enclosedVolume(mesh), 900, 1e-9);
  EXPECT_NEAR(surfaceArea(mesh), 560, 1e-9);
}

// A sphere cut through its middle and decimated hard: the merged vertices
// stay on or above the table.
TEST(MeshFinish, DecimationAfterTheCutStaysAboveTheTable) {
  const auto sphere = open3d::geometry::TriangleMesh::CreateSphere(40.0, 40);
  ModelMesh mesh;
  mesh.vertices = sphere->vertices_;
  mesh.triangles = sphere->triangles_;
  mesh.colours.assign(mesh.vertices.size(), Eigen::Vector3d(100, 100, 100));
  FinishOptions o;
  o.cutBelowTable = true;
  o.maxFaces = 200;
  const TablePlane plane = tableAt(5);
  const model::FinishReport r = model::finishMesh(mesh, &plane, o);
  EXPECT_GT(r.facesCut, 0u);
  EXPECT_GT(r.facesBeforeDecimation, 200u);
  EXPECT_LE(mesh.triangles.size(), 200u);
  EXPECT_GE(lowestY(mesh), 5.0 - 1e-12);
}

TEST(MeshFinish, NothingAskedChangesNothing) {
  ModelMesh mesh = gridBox({{2, 2}});
  const ModelMesh before = mesh;
  const TablePlane plane = tableAt(-1);
  model::finishMesh(mesh, &plane, FinishOptions{});
  EXPECT_EQ(mesh.vertices, before.vertices);
  EXPECT_EQ(mesh.triangles, before.triangles);
}

}  // namespace

// Faces that cross (a speck pushed half through the box's +x wall) and a
// vertex where two separate fans meet (a speck sharing one of the box's
// top corners): for printing they are replaced until the check passes, and
// the box around them is kept.
TEST(MeshFinish, WatertightReplacesCrossingAndPinchedFaces) {
  struct Case {
    const char *what;
    bool shareCorner;
    Eigen::Vector3d speck;
  };
  const Case cases[] = {
      {"crossing", false, Eigen::Vector3d(9.5, 3.3, 3.3)},
      {"pinched", true, Eigen::Vector3d(10, 8, 10)},
  };
  for (const Case &c : cases) {
    ModelMesh mesh = gridBox({});
    addSpeck(mesh, c.speck);
    if (c.shareCorner) {
      // The speck's first vertex welded to the box's corner at the same place.
      int corner = -1;
      for (size_t i = 0; i + 4 < mesh.vertices.size(); ++i)
        if ((mesh.vertices[i] - c.speck).norm() < 1e-9) corner = int(i);
      ASSERT_GE(corner, 0) << c.what;
      const int first = int(mesh.vertices.size()) - 4;
      for (Eigen::Vector3i &t : mesh.triangles)
        for (int k = 0; k < 3; ++k)
          if (t[k] == first) t[k] = corner;
    }
    const model::MeshTopology before = model::meshTopology(mesh, true);
    ASSERT_EQ(before.boundaryEdges, 0u) << c.what;
    ASSERT_FALSE(before.watertight()) << c.what;
    EXPECT_EQ(before.vertexManifold, !c.shareCorner) << c.what;
    EXPECT_EQ(before.selfIntersecting, !c.shareCorner) << c.what;
    FinishOptions o;
    o.watertight = true;
    const model::FinishReport r = model::finishMesh(mesh, nullptr, o);
    EXPECT_GT(r.facesReplaced, 0u) << c.what;
    const model::MeshTopology after = model::meshTopology(mesh, true);
    EXPECT_TRUE(after.watertight()) << c.what;
    // Open3D's own tests agree.
    open3d::geometry::TriangleMesh check;
    check.vertices_ = mesh.vertices;
    check.triangles_ = mesh.triangles;
    EXPECT_TRUE(check.IsWatertight()) << c.what;
    EXPECT_FALSE(check.IsSelfIntersecting()) << c.what;
    // The box's 1000 mm^3 kept but for the corner of the replaced faces
    // (a patch two grid squares wide, cut flat: at most 4^3/2 mm^3), the
    // speck's 1/6 mm^3 kept or not; a face turned inward would show here.
    EXPECT_GT(enclosedVolume(mesh), 1000 - 32.5) << c.what;
    EXPECT_LT(enclosedVolume(mesh), 1000 + 0.5) << c.what;
    // No vertex moved off the box or the speck.
    for (const Eigen::Vector3d &p : mesh.vertices) EXPECT_LE(p.x(), 11.0 + 1e-9) << c.what;
  }
}

// Two boxes pushed halfway into each other cross along a whole ring of
// faces: replacing them would take far more than the budget, so the mesh
// is kept as it came and the verdict stays honest.
TEST(MeshFinish, WatertightGivesUpOnCrossingsBeyondItsBudget) {
  ModelMesh mesh = gridBox({});
  const ModelMesh other = gridBox({});
  const int base = int(mesh.vertices.size());
  for (const Eigen::Vector3d &p : other.vertices) {
    mesh.vertices.push_back(p + Eigen::Vector3d(5.5, 0.5, 0.5));
    mesh.colours.emplace_back(0, 0, 0);
  }
  for (const Eigen::Vector3i &t : other.triangles) mesh.triangles.emplace_back(t + Eigen::Vector3i::Constant(base));
  const ModelMesh before = mesh;
  ASSERT_TRUE(model::meshTopology(mesh, true).selfIntersecting);
  FinishOptions o;
  o.watertight = true;
  const model::FinishReport r = model::finishMesh(mesh, nullptr, o);
  EXPECT_EQ(r.facesReplaced, 0u);
  EXPECT_TRUE(mesh.triangles == before.triangles);
  EXPECT_TRUE(mesh.vertices == before.vertices);
  const model::MeshTopology after = model::meshTopology(mesh, true);
  EXPECT_TRUE(after.selfIntersecting);
  EXPECT_EQ(after.boundaryEdges, 0u);
  EXPECT_FALSE(after.watertight());
}
