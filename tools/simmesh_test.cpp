#include "tools/simmesh.h"
#include "tools/simobject.h"
#include "tools/simshapes.h"
#include "tools/meshdistance.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>

#include "tests/support.h"

using Eigen::Vector3d;

namespace tools {

namespace {

// The exact first crossing of a ray with a triangle soup, solved
// independently of the renderer: o + t d = a + u (b - a) + v (c - a) as a
// 3 x 3 linear system (Eigen's closed-form 3 x 3 inverse), for every triangle.  `margin`
// is how near the nearest hit comes to its triangle's edges (barycentric),
// `runnerUp` the next triangle's t, so that ambiguous rays can be told.
struct OracleHit {
  double t = -1, margin = 0, runnerUp = std::numeric_limits<double>::infinity();
};

// The sphere round each triangle's corners: a ray that passes outside it
// can't meet the triangle, so the solve is skipped (it dominates the test's
// time in a debug build).
struct TriangleSphere {
  Vector3d centre = Vector3d::Zero();
  double radius;
};

std::vector<TriangleSphere> triangleSpheres(const std::vector<Vector3d> &v, const std::vector<int> &tri) {
  std::vector<TriangleSphere> spheres;
  for (size_t k = 0; k < tri.size(); k += 3) {
    const Vector3d a = v[tri[k]], b = v[tri[k + 1]], c = v[tri[k + 2]];
    const Vector3d centre = (1.0 / 3.0) * (a + b + c);
    spheres.push_back({centre, std::max({length(a - centre), length(b - centre), length(c - centre)})});
  }
  return spheres;
}

OracleHit oracleCast(const std::vector<Vector3d> &v, const std::vector<int> &tri,
                     const std::vector<TriangleSphere> &spheres, Vector3d o, Vector3d d) {
  OracleHit best;
  best.t = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < tri.size(); k += 3) {
    const Vector3d a = v[tri[k]], b = v[tri[k + 1]], c = v[tri[k + 2]];
    const TriangleSphere &sphere = spheres[k / 3];
    const Vector3d toCentre = sphere.centre - o;
    const Vector3d offLine = toCentre - dot(toCentre, d) * d;
    if (dot(offLine, offLine) > sphere.radius * sphere.radius * (1 + 1e-6) + 1e-9) continue;
    Eigen::Matrix3d m;
    m << -d.x(), b.x() - a.x(), c.x() - a.x(), -d.y(), b.y() - a.y(), c.y() - a.y(), -d.z(), b.z() - a.z(),
        c.z() - a.z();
    Eigen::Matrix3d inverse;
    bool invertible = false;
    m.computeInverseWithCheck(inverse, invertible, 1e-12);
    if (!invertible) continue;
    const Vector3d x = inverse * Vector3d(o.x() - a.x(), o.y() - a.y(), o.z() - a.z());
    const double t = x(0), u = x(1), w = x(2);
    const double margin = std::min({u, w, 1 - u - w});
    if (t <= 0 || margin < -1e-9) continue;
    if (t < best.t) {
      best.runnerUp = best.t;
      best.t = t;
      best.margin = margin;
    } else {
      best.runnerUp = std::min(best.runnerUp, t);
    }
  }
  if (!std::isfinite(best.t)) best.t = -1;
  return best;
}

SimMesh shapeMesh(const std::string &name) {
  std::vector<Vector3d> v;
  std::vector<int> t;
  EXPECT_TRUE(makeSimShape(name, v, t));
  SimMesh mesh;
  std::string why;
  EXPECT_TRUE(makeSimMesh(v, t, mesh, &why)) << why;
  return mesh;
}

// Random rays from a sphere round the object at points in its box: every
// hit and miss and every distance agrees with the exact solution, except
// rays that graze an edge or meet two triangles at one depth (there either
// answer is right).
TEST(SimMesh, RayCastingAgreesWithExactRayTriangleSolutions) {
  for (const std::string name : {"comb", "cup"}) {
    const SimMesh mesh = shapeMesh(name);
    const std::vector<TriangleSphere> spheres = triangleSpheres(mesh.vertices, mesh.triangles);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    int hits = 0, misses = 0, compared = 0;
    for (int i = 0; i < 1500; ++i) {
      const Vector3d origin = Vector3d(0, 100, 0) + 900.0 * normalize(Vector3d(unit(rng), unit(rng), unit(rng)));
      const Vector3d aim = Vector3d(170 * unit(rng), 100 + 110 * unit(rng), 120 * unit(rng));
      const Vector3d dir = normalize(aim - origin);
      const OracleHit want = oracleCast(mesh.vertices, mesh.triangles, spheres, origin, dir);
      if (want.t > 0 && (want.margin < 1e-7 || want.runnerUp - want.t < 1e-6)) continue;
      const MeshHit got = castMeshRay(mesh, origin, dir);
      ++compared;
      if (want.t < 0) {
        EXPECT_LT(got.t, 0) << name << " ray " << i;
        ++misses;
        continue;
      }
      ++hits;
      ASSERT_GT(got.t, 0) << name << " ray " << i;
      EXPECT_NEAR(got.t, want.t, 1e-7) << name << " ray " << i;
      // The shading normal faces the ray.
      EXPECT_LT(dot(got.normal, dir), 0) << name << " ray " << i;
      EXPECT_NEAR(length(got.normal), 1, 1e-12);
    }
    EXPECT_GT(hits, 300) << name;
    EXPECT_GT(misses, 100) << name;
    EXPECT_GT(compared, 1400) << name;
  }
}

// The distance query finds the nearest of all triangles, near the surface
// and far from it.
TEST(SimMesh, DistanceIsTheNearestOfAllTriangles) {
  const SimMesh mesh = shapeMesh("cup");
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int i = 0; i < 400; ++i) {
    const double reach = i % 2 ? 200 : 20;
    const Vector3d p = Vector3d(reach * unit(rng), 120 + reach * unit(rng), reach * unit(rng));
    double want = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < mesh.triangles.size(); k += 3)
      want = std::min(want, length(p - closestPointOnTriangle(p, mesh.vertices[mesh.triangles[k]],
                                                                            mesh.vertices[mesh.triangles[k + 1]],
                                                                            mesh.vertices[mesh.triangles[k + 2]])));
    EXPECT_NEAR(meshDistance(mesh, p), want, 1e-9) << i;
  }
}

// On a finely faceted sphere the interpolated normal is the sphere's own to
// far better than a facet's normal would be.
TEST(SimMesh, SmoothShadingNormalsFollowTheTrueSurface) {
  std::vector<Vector3d> v;
  std::vector<int> t;
  const int rings = 48, around = 96;
  const double r = 100;
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < around; ++j) {
      const double polar = M_PI * i / rings, a = 2 * M_PI * j / around;
      v.push_back(Vector3d(r * std::sin(polar) * std::cos(a), r * std::cos(polar), r * std::sin(polar) * std::sin(a)));
    }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < around; ++j) {
      const int j1 = (j + 1) % around, a = i * around + j, b = i * around + j1, c = (i + 1) * around + j1,
                d = (i + 1) * around + j;
      t.insert(t.end(), {a, b, c, a, c, d});
    }
  SimMesh mesh;
  std::string why;
  ASSERT_TRUE(makeSimMesh(v, t, mesh, &why)) << why;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unit(-60, 60);
  double worstSmooth = 0;
  for (int i = 0; i < 300; ++i) {
    const Vector3d origin = Vector3d(unit(rng), unit(rng), 500);
    const MeshHit hit = castMeshRay(mesh, origin, Vector3d(0, 0, -1));
    ASSERT_GT(hit.t, 0);
    const Vector3d p = origin + hit.t * Vector3d(0, 0, -1);
    worstSmooth = std::max(worstSmooth, std::acos(std::min(1.0, dot(hit.normal, normalize(p)))) * 180 / M_PI);
  }
  // A facet spans 3.75 degrees, so its flat normal is off by up to ~1.9.
  EXPECT_LT(worstSmooth, 0.3);
}

// The same tetrahedron as PLY, OBJ and STL: read, scaled and set on the
// turntable top, centred on the axis; an unreadable file is refused.
TEST(SimMesh, ReadsPlyObjAndStlAndPlacesTheMesh) {
  tests::TempDir dir;
  const double corners[4][3] = {{10, 5, 20}, {30, 5, 20}, {10, 25, 20}, {10, 5, 40}};
  const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  {
    std::ofstream f(dir.path + "/t.obj");
    for (auto &c : corners) f << "v " << c[0] << " " << c[1] << " " << c[2] << "\n";
    for (auto &t : faces) f << "f " << t[0] + 1 << " " << t[1] + 1 << " " << t[2] + 1 << "\n";
  }
  {
    std::ofstream f(dir.path + "/t.ply");
    f << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 4\nproperty list uchar int vertex_indices\nend_header\n";
    for (auto &c : corners) f << c[0] << " " << c[1] << " " << c[2] << "\n";
    for (auto &t : faces) f << "3 " << t[0] << " " << t[1] << " " << t[2] << "\n";
  }
  {
    std::ofstream f(dir.path + "/t.stl");
    f << "solid t\n";
    for (auto &t : faces) {
      f << "facet normal 0 0 0\nouter loop\n";
      for (int k : t) f << "vertex " << corners[k][0] << " " << corners[k][1] << " " << corners[k][2] << "\n";
      f << "endloop\nendfacet\n";
    }
    f << "endsolid t\n";
  }
  for (const char *name : {"t.obj", "t.ply", "t.stl"}) {
    SimMesh mesh;
    std::string why;
    ASSERT_TRUE(loadSimMesh(dir.path + "/" + name, 2.0, true, mesh, &why)) << name << ": " << why;
    EXPECT_EQ(mesh.triangles.size(), 12u) << name;
    double lo = 1e9, xlo = 1e9, xhi = -1e9, zlo = 1e9, zhi = -1e9;
    for (const Vector3d &p : mesh.vertices) {
      lo = std::min(lo, p.y());
      xlo = std::min(xlo, p.x()), xhi = std::max(xhi, p.x()), zlo = std::min(zlo, p.z()), zhi = std::max(zhi, p.z());
    }
    EXPECT_EQ(lo, 0) << name;
    EXPECT_NEAR(xlo, -20, 1e-6) << name;
    EXPECT_NEAR(xhi, 20, 1e-6) << name;
    EXPECT_NEAR(zlo + zhi, 0, 1e-6) << name;
    // Placed, the slanted face is the plane x + y + z = 0: straight down at
    // x = z = -19 it is met at y = 38.
    const MeshHit hit = castMeshRay(mesh, Vector3d(-19, 100, -19), Vector3d(0, -1, 0));
    EXPECT_NEAR(hit.t, 62, 1e-9) << name;
  }
  {
    std::ofstream f(dir.path + "/bad.ply");
    f << "ply\nnonsense\n";
  }
  for (const char *name : {"bad.ply", "missing.obj"}) {
    SimMesh mesh;
    std::string why;
    EXPECT_FALSE(loadSimMesh(dir.path + "/" + name, 1.0, true, mesh, &why)) << name;
    EXPECT_NE(why.find(name), std::string::npos) << why;
  }
}

}  // namespace

}  // namespace tools
