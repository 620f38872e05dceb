#include "model/mesh_finish.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <Eigen/Geometry>
#include <open3d/geometry/IntersectionTest.h>
#include <open3d/geometry/TriangleMesh.h>

namespace model {

namespace {

// Colours travel to Open3D as 0..1 and back as 0..255.
open3d::geometry::TriangleMesh toOpen3d(const ModelMesh &mesh) {
  open3d::geometry::TriangleMesh out;
  out.vertices_ = mesh.vertices;
  out.triangles_ = mesh.triangles;
  if (mesh.colours.size() == mesh.vertices.size())
    for (const Eigen::Vector3d &c : mesh.colours) out.vertex_colors_.push_back(c / 255.0);
  return out;
}

ModelMesh fromOpen3d(const open3d::geometry::TriangleMesh &mesh) {
  ModelMesh out;
  out.vertices = mesh.vertices_;
  out.triangles = mesh.triangles_;
  if (mesh.vertex_colors_.size() == mesh.vertices_.size())
    for (const Eigen::Vector3d &c : mesh.vertex_colors_) out.colours.push_back(255.0 * c);
  return out;
}

// An undirected edge as a 64-bit key, smaller index first.
std::uint64_t edgeKey(int a, int b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b);
}

// Faces per undirected edge.
std::unordered_map<std::uint64_t, int> edgeFaceCounts(const ModelMesh &mesh) {
  std::unordered_map<std::uint64_t, int> counts;
  counts.reserve(mesh.triangles.size() * 2);
  for (const Eigen::Vector3i &t : mesh.triangles)
    for (int k = 0; k < 3; ++k) ++counts[edgeKey(t[k], t[(k + 1) % 3])];
  return counts;
}

// Drops the vertices no face uses, renumbering the faces.
void removeUnusedVertices(ModelMesh &mesh) {
  std::vector<int> newIndex(mesh.vertices.size(), -1);
  for (const Eigen::Vector3i &t : mesh.triangles)
    for (int k = 0; k < 3; ++k) newIndex[size_t(t[k])] = 0;
  ModelMesh out;
  const bool coloured = mesh.colours.size() == mesh.vertices.size();
  const bool withNormals = mesh.normals.size() == mesh.vertices.size();
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    if (newIndex[i] < 0) continue;
    newIndex[i] = int(out.vertices.size());
    out.vertices.push_back(mesh.vertices[i]);
    if (coloured) out.colours.push_back(mesh.colours[i]);
    if (withNormals) out.normals.push_back(mesh.normals[i]);
  }
  for (Eigen::Vector3i t : mesh.triangles) {
    for (int k = 0; k < 3; ++k) t[k] = newIndex[size_t(t[k])];
    out.triangles.push_back(t);
  }
  mesh = std::move(out);
}

// Unit vertex normals: the area-weighted mean of the faces' normals.
void recomputeNormals(ModelMesh &mesh) {
  mesh.normals.assign(mesh.vertices.size(), Eigen::Vector3d::Zero());
  for (const Eigen::Vector3i &t : mesh.triangles) {
    const Eigen::Vector3d n = (mesh.vertices[size_t(t[1])] - mesh.vertices[size_t(t[0])])
                                  .cross(mesh.vertices[size_t(t[2])] - mesh.vertices[size_t(t[0])]);
    for (int k = 0; k < 3; ++k) mesh.normals[size_t(t[k])] += n;
  }
  for (Eigen::Vector3d &n : mesh.normals) {
    const double len = n.norm();
    n = len > 0 ? Eigen::Vector3d(n / len) : Eigen::Vector3d::Zero();
  }
}

// The boundary loops, each in the order its closing faces must run to turn
// like their neighbours: a boundary edge a->b of a face is closed by a face
// holding b->a.  The walk follows that direction where it can and any
// boundary edge where it can't (faces turned against their neighbours, as
// a solver's mesh can have in places); such a loop runs the way most of its
// edges ask.  A vertex where two loops touch is split between them; a walk
// that runs into a dead end (a vertex of an edge of three faces) is dropped
// (counted in *broken).
std::vector<std::vector<int>> boundaryLoops(const ModelMesh &mesh, size_t *broken) {
  const std::unordered_map<std::uint64_t, int> counts = edgeFaceCounts(mesh);
  struct Edge {
    int from, to;  // as its face runs
  };
  std::vector<Edge> edges;
  // Boundary edges per vertex, in face order (deterministic).
  std::map<int, std::vector<size_t>> incident;
  for (const Eigen::Vector3i &t : mesh.triangles)
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      if (counts.at(edgeKey(a, b)) != 1) continue;
      incident[a].push_back(edges.size());
      incident[b].push_back(edges.size());
      edges.push_back({a, b});
    }
  std::vector<bool> used(edges.size(), false);
  // Takes the next unused edge at x (one closing from x first): *w its
  // other end, *vote +1 along the closing direction, -1 against; false when
  // none is left.
  auto take = [&](int x, int *w, int *vote) {
    std::vector<size_t> &at = incident[x];
    size_t pick = at.size();
    for (size_t i = 0; i < at.size() && pick == at.size(); ++i)
      if (!used[at[i]] && edges[at[i]].to == x) pick = i;
    for (size_t i = 0; i < at.size() && pick == at.size(); ++i)
      if (!used[at[i]]) pick = i;
    if (pick == at.size()) return false;
    const Edge &e = edges[at[pick]];
    used[at[pick]] = true;
    *w = e.to == x ? e.from : e.to;
    *vote = e.to == x ? 1 : -1;
    return true;
  };
  std::vector<std::vector<int>> loops;
  *broken = 0;
  for (size_t first = 0; first < edges.size(); ++first) {
    if (used[first]) continue;
    const int start = edges[first].to;  // the walk leaves it along `first`, or an edge before it
    std::vector<int> path{start}, votes;
    std::unordered_map<int, size_t> at{{start, 0}};
    for (;;) {
      int w, vote;
      if (!take(path.back(), &w, &vote)) {  // a dead end: the edges walked so far are given up
        ++*broken;
        break;
      }
      const auto seen = at.find(w);
      if (seen == at.end()) {
        at[w] = path.size();
        path.push_back(w);
        votes.push_back(vote);
        continue;
      }
      // Back at a vertex of the path: the part from there is a loop.
      const size_t from = seen->second;
      std::vector<int> loop(path.begin() + std::ptrdiff_t(from), path.end());
      int sum = vote;
      for (size_t i = from; i < votes.size(); ++i) sum += votes[i];
      if (sum < 0) std::reverse(loop.begin(), loop.end());
      loops.push_back(std::move(loop));
      for (size_t i = from + 1; i < path.size(); ++i) at.erase(path[i]);
      path.resize(from + 1);
      votes.resize(from);
      if (from == 0) break;
    }
  }
  return loops;
}

double loopLength(const ModelMesh &mesh, const std::vector<int> &loop) {
  double length = 0;
  for (size_t i = 0; i < loop.size(); ++i)
    length += (mesh.vertices[size_t(loop[i])] - mesh.vertices[size_t(loop[(i + 1) % loop.size()])]).norm();
  return length;
}

// The signed area of the 2D triangle (a, b, c), twice over.
double cross2(const Eigen::Vector2d &a, const Eigen::Vector2d &b, const Eigen::Vector2d &c) {
  return (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
}

// Closes one loop with faces that run in its order: ear clipping in the
// loop's best plane (its Newell normal), so a loop in a plane (the cut's
// outline) is closed without a fold.  An ear whose new edge the mesh has
// already (two loop vertices joined across a narrow part) is not cut: that
// edge would get a third face.  Where no ear is left (a loop that crosses
// itself seen in that plane), the rest is a fan about a new vertex at its
// centre.  `edges` holds every edge of the mesh and receives the new ones.
void closeLoop(ModelMesh &mesh, const std::vector<int> &loop, std::unordered_set<std::uint64_t> &edges) {
  const size_t n = loop.size();
  auto P = [&](size_t i) -> const Eigen::Vector3d & { return mesh.vertices[size_t(loop[i])]; };
  if (n == 3) {
    mesh.triangles.emplace_back(loop[0], loop[1], loop[2]);
    return;
  }
  Eigen::Vector3d normal = Eigen::Vector3d::Zero(), centre = Eigen::Vector3d::Zero();
  for (size_t i = 0; i < n; ++i) {
    normal += P(i).cross(P((i + 1) % n));
    centre += P(i);
  }
  centre /= double(n);
  std::vector<size_t> left(n);
  for (size_t i = 0; i < n; ++i) left[i] = i;
  const double normalLength = normal.norm();
  if (normalLength > 0) {
    // (u, v, normal) right-handed: the loop runs anticlockwise in (u, v).
    const Eigen::Vector3d w = normal / normalLength;
    const Eigen::Vector3d u = w.unitOrthogonal(), v = w.cross(u);
    std::vector<Eigen::Vector2d> q(n);
    for (size_t i = 0; i < n; ++i) q[i] = Eigen::Vector2d((P(i) - centre).dot(u), (P(i) - centre).dot(v));
    double scale = 0;
    for (const Eigen::Vector2d &p : q) scale = std::max(scale, p.norm());
    const double eps = 1e-12 * scale * scale;
    // Each try costs a pass over the loop; a convex loop needs one try an
    // ear, so a jagged one that needs 64 on average is fanned instead of
    // holding the run for a cubic time.
    size_t misses = 0, i = 0, tries = 0;
    while (left.size() > 3 && misses < left.size() && tries++ < 64 * n) {
      const size_t m = left.size();
      const size_t a = left[(i + m - 1) % m], b = left[i % m], c = left[(i + 1) % m];
      bool ear = cross2(q[a], q[b], q[c]) > eps && !edges.count(edgeKey(loop[a], loop[c]));
      for (size_t j = 0; ear && j < m; ++j) {
        const size_t p = left[j];
        if (p == a || p == b || p == c) continue;
        if (q[p] == q[a] || q[p] == q[b] || q[p] == q[c]) continue;  // the same point twice on the loop
        if (cross2(q[a], q[b], q[p]) >= -eps && cross2(q[b], q[c], q[p]) >= -eps && cross2(q[c], q[a], q[p]) >= -eps)
          ear = false;
      }
      if (ear) {
        mesh.triangles.emplace_back(loop[a], loop[b], loop[c]);
        edges.insert(edgeKey(loop[a], loop[c]));
        left.erase(left.begin() + std::ptrdiff_t(i % m));
        misses = 0;
        if (i >= left.size()) i = 0;
      } else {
        ++misses;
        i = (i + 1) % m;
      }
    }
    if (left.size() == 3) {
      mesh.triangles.emplace_back(loop[left[0]], loop[left[1]], loop[left[2]]);
      return;
    }
  }
  // The fan: a new vertex at the centre of what is left.
  Eigen::Vector3d mid = Eigen::Vector3d::Zero(), colour = Eigen::Vector3d::Zero();
  const bool coloured = mesh.colours.size() == mesh.vertices.size();
  for (size_t k : left) {
    mid += P(k);
    if (coloured) colour += mesh.colours[size_t(loop[k])];
  }
  const int c = int(mesh.vertices.size());
  mesh.vertices.push_back(mid / double(left.size()));
  if (coloured) mesh.colours.push_back(colour / double(left.size()));
  if (mesh.normals.size() + 1 == mesh.vertices.size()) mesh.normals.push_back(Eigen::Vector3d::Zero());
  for (size_t k = 0; k < left.size(); ++k) {
    mesh.triangles.emplace_back(loop[left[k]], loop[left[(k + 1) % left.size()]], c);
    edges.insert(edgeKey(loop[left[k]], c));
  }
}

// The faces that cross or touch another face sharing no vertex with it
// (Open3D's test of IsSelfIntersecting, on the pairs whose boxes meet, found
// by sweeping the boxes along x instead of comparing every pair: 0.4 s
// instead of 21 on the default scan's mesh); with `firstOnly`, the first
// pair found.
std::vector<size_t> crossingFaces(const ModelMesh &mesh, bool firstOnly) {
  const size_t n = mesh.triangles.size();
  std::vector<Eigen::Vector3d> lo(n), hi(n);
  for (size_t i = 0; i < n; ++i) {
    const Eigen::Vector3i &t = mesh.triangles[i];
    const Eigen::Vector3d &a = mesh.vertices[size_t(t[0])], &b = mesh.vertices[size_t(t[1])],
                          &c = mesh.vertices[size_t(t[2])];
    lo[i] = a.cwiseMin(b).cwiseMin(c);
    hi[i] = a.cwiseMax(b).cwiseMax(c);
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lo[a].x() < lo[b].x(); });
  std::vector<size_t> crossing;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = order[k];
    const Eigen::Vector3i &p = mesh.triangles[i];
    for (size_t m = k + 1; m < n && lo[order[m]].x() <= hi[i].x(); ++m) {
      const size_t j = order[m];
      const Eigen::Vector3i &q = mesh.triangles[j];
      bool shared = false;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) shared = shared || p[a] == q[b];
      if (shared || !open3d::geometry::IntersectionTest::AABBAABB(lo[i], hi[i], lo[j], hi[j])) continue;
      if (open3d::geometry::IntersectionTest::TriangleTriangle3d(
              mesh.vertices[size_t(p[0])], mesh.vertices[size_t(p[1])], mesh.vertices[size_t(p[2])],
              mesh.vertices[size_t(q[0])], mesh.vertices[size_t(q[1])], mesh.vertices[size_t(q[2])])) {
        crossing.push_back(i);
        crossing.push_back(j);
        if (firstOnly) return crossing;
      }
    }
  }
  std::sort(crossing.begin(), crossing.end());
  crossing.erase(std::unique(crossing.begin(), crossing.end()), crossing.end());
  return crossing;
}

// Removes duplicate and degenerate faces and the smallest faces on an edge
// of three or more (Open3D), and the vertices left unused.
void removeBrokenFaces(ModelMesh &mesh) {
  open3d::geometry::TriangleMesh o = toOpen3d(mesh);
  o.RemoveDuplicatedTriangles();
  o.RemoveDegenerateTriangles();
  o.RemoveNonManifoldEdges();
  mesh = fromOpen3d(o);
  removeUnusedVertices(mesh);
}

}  // namespace

TablePlane tablePlane(const scan::Turntable &turntable, const std::vector<Eigen::Vector3d> &points) {
  TablePlane plane;
  plane.pointWorld = Eigen::Map<const Eigen::Vector3d>(turntable.pointWorld);
  plane.upWorld = Eigen::Map<const Eigen::Vector3d>(turntable.axisWorld).normalized();
  size_t above = 0;
  for (const Eigen::Vector3d &p : points) above += plane.heightOf(p) > 0;
  if (2 * above < points.size()) plane.upWorld = -plane.upWorld;
  return plane;
}

MeshTopology meshTopology(const ModelMesh &mesh, bool checkSelfIntersection) {
  MeshTopology t;
  for (const auto &[key, faces] : edgeFaceCounts(mesh)) {
    if (faces == 1) ++t.boundaryEdges;
    if (faces > 2) ++t.nonManifoldEdges;
  }
  const open3d::geometry::TriangleMesh o = toOpen3d(mesh);
  const auto clusters = o.ClusterConnectedTriangles();
  t.components = std::get<1>(clusters).size();
  t.vertexManifold = o.IsVertexManifold();
  if (checkSelfIntersection) {
    t.checkedSelfIntersection = true;
    t.selfIntersecting = !crossingFaces(mesh, true).empty();
  }
  return t;
}

size_t cutBelowPlane(ModelMesh &mesh, const TablePlane &plane) {
  std::vector<double> h(mesh.vertices.size());
  for (size_t i = 0; i < h.size(); ++i) h[i] = plane.heightOf(mesh.vertices[i]);
  const bool coloured = mesh.colours.size() == mesh.vertices.size();
  // One new vertex per cut edge, shared by the two faces across it.
  std::unordered_map<std::uint64_t, int> cutVertex;
  auto cutAt = [&](int a, int b) {
    const std::uint64_t key = edgeKey(a, b);
    if (const auto found = cutVertex.find(key); found != cutVertex.end()) return found->second;
    if (a > b) std::swap(a, b);  // the same point whichever face asks
    const double s = h[size_t(a)] / (h[size_t(a)] - h[size_t(b)]);
    Eigen::Vector3d p = mesh.vertices[size_t(a)] + s * (mesh.vertices[size_t(b)] - mesh.vertices[size_t(a)]);
    p -= plane.heightOf(p) * plane.upWorld;  // exactly in the plane
    const int index = int(mesh.vertices.size());
    mesh.vertices.push_back(p);
    if (coloured)
      mesh.colours.push_back(mesh.colours[size_t(a)] + s * (mesh.colours[size_t(b)] - mesh.colours[size_t(a)]));
    h.push_back(0);
    cutVertex[key] = index;
    return index;
  };
  std::vector<Eigen::Vector3i> kept;
  size_t below = 0;
  for (const Eigen::Vector3i &t : mesh.triangles) {
    int under = 0;
    for (int k = 0; k < 3; ++k) under += h[size_t(t[k])] < 0;
    if (under == 0) {
      kept.push_back(t);
      continue;
    }
    ++below;
    if (under == 3) continue;
    // The face clipped to the plane's upper side, in its own order.
    std::vector<int> polygon;
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      const bool aUp = h[size_t(a)] >= 0, bUp = h[size_t(b)] >= 0;
      if (aUp) polygon.push_back(a);
      if (aUp != bUp && h[size_t(a)] != 0 && h[size_t(b)] != 0) polygon.push_back(cutAt(a, b));
    }
    for (size_t k = 1; k + 1 < polygon.size(); ++k) kept.emplace_back(polygon[0], polygon[k], polygon[k + 1]);
  }
  mesh.triangles = std::move(kept);
  if (mesh.normals.size() != mesh.vertices.size()) mesh.normals.resize(mesh.vertices.size(), Eigen::Vector3d::Zero());
  removeUnusedVertices(mesh);
  return below;
}

size_t removeSmallComponents(ModelMesh &mesh, size_t minFaces, size_t *faces) {
  if (faces) *faces = 0;
  if (minFaces == 0 || mesh.triangles.empty()) return 0;
  const auto [cluster, counts, areas] = toOpen3d(mesh).ClusterConnectedTriangles();
  size_t removed = 0;
  for (size_t c : counts) {
    if (c >= minFaces) continue;
    ++removed;
    if (faces) *faces += c;
  }
  if (removed == 0) return 0;
  std::vector<Eigen::Vector3i> kept;
  for (size_t i = 0; i < mesh.triangles.size(); ++i)
    if (counts[size_t(cluster[i])] >= minFaces) kept.push_back(mesh.triangles[i]);
  mesh.triangles = std::move(kept);
  removeUnusedVertices(mesh);
  return removed;
}

namespace {

// fillHoles, with the loops reaching below `above` (when not null) left
// open: the cut will open them into its outline anyway.
size_t fillLoops(ModelMesh &mesh, double maxLoopMm, const TablePlane *above, size_t *left) {
  size_t broken = 0, filled = 0, open = 0;
  if (mesh.normals.size() != mesh.vertices.size()) mesh.normals.resize(mesh.vertices.size(), Eigen::Vector3d::Zero());
  std::unordered_set<std::uint64_t> edges;
  for (const Eigen::Vector3i &t : mesh.triangles)
    for (int k = 0; k < 3; ++k) edges.insert(edgeKey(t[k], t[(k + 1) % 3]));
  for (const std::vector<int> &loop : boundaryLoops(mesh, &broken)) {
    // A loop of two edges is a pair of faces on the same edge turned apart.
    bool below = false;
    for (size_t i = 0; above && !below && i < loop.size(); ++i) below = above->heightOf(mesh.vertices[size_t(loop[i])]) < 0;
    if (loop.size() < 3 || below || loopLength(mesh, loop) > maxLoopMm) {
      ++open;
      continue;
    }
    closeLoop(mesh, loop, edges);
    ++filled;
  }
  if (left) *left = open + broken;
  return filled;
}

}  // namespace

size_t fillHoles(ModelMesh &mesh, double maxLoopMm, size_t *left) { return fillLoops(mesh, maxLoopMm, nullptr, left); }

namespace {

// The cut's outlines (boundary loops with a vertex on the plane) taken down
// to the plane: each loop vertex above it gets a partner straight below, a
// wall of faces joins the two, and the loop of partners (in the plane, so
// it closes flat) is closed.  Where the mesh's lower edge rises above the
// table, a cap across the loop as it stands would leave the plane and cross
// the mesh.  Returns the loops taken down.
size_t closeOutlinesOnPlane(ModelMesh &mesh, const TablePlane &plane) {
  size_t broken = 0, closed = 0;
  if (mesh.normals.size() != mesh.vertices.size()) mesh.normals.resize(mesh.vertices.size(), Eigen::Vector3d::Zero());
  const bool coloured = mesh.colours.size() == mesh.vertices.size();
  std::unordered_set<std::uint64_t> edges;
  for (const Eigen::Vector3i &t : mesh.triangles)
    for (int k = 0; k < 3; ++k) edges.insert(edgeKey(t[k], t[(k + 1) % 3]));
  const double onPlane = 1e-9;
  for (const std::vector<int> &loop : boundaryLoops(mesh, &broken)) {
    if (loop.size() < 3) continue;
    bool touches = false;
    for (int v : loop) touches = touches || std::abs(plane.heightOf(mesh.vertices[size_t(v)])) < onPlane;
    if (!touches) continue;
    // The partner of each loop vertex: itself when on the plane.
    std::vector<int> down(loop.size());
    for (size_t i = 0; i < loop.size(); ++i) {
      const Eigen::Vector3d p = mesh.vertices[size_t(loop[i])];
      const double h = plane.heightOf(p);
      if (std::abs(h) < onPlane) {
        down[i] = loop[i];
        continue;
      }
      down[i] = int(mesh.vertices.size());
      mesh.vertices.push_back(p - h * plane.upWorld);
      if (coloured) mesh.colours.push_back(mesh.colours[size_t(loop[i])]);
      mesh.normals.push_back(Eigen::Vector3d::Zero());
    }
    // The wall: the loop's edge a->b closed by faces holding it that way,
    // leaving the partners' edge b'->a' open for the cap.
    for (size_t i = 0; i < loop.size(); ++i) {
      const size_t j = (i + 1) % loop.size();
      const int a = loop[i], b = loop[j], a2 = down[i], b2 = down[j];
      if (b2 != b) {
        mesh.triangles.emplace_back(a, b, b2);
        edges.insert(edgeKey(b, b2));
        edges.insert(edgeKey(a, b2));
      }
      if (a2 != a) {
        mesh.triangles.emplace_back(a, b2, a2);
        edges.insert(edgeKey(a, b2));
        edges.insert(edgeKey(b2, a2));
      }
    }
    closeLoop(mesh, down, edges);
    ++closed;
  }
  return closed;
}

// The faces of the vertices whose faces form two or more fans.
std::vector<size_t> pinchedFaces(const ModelMesh &mesh) {
  const std::vector<int> pinched = toOpen3d(mesh).GetNonManifoldVertices();
  std::vector<bool> isPinched(mesh.vertices.size(), false);
  for (int v : pinched) isPinched[size_t(v)] = true;
  std::vector<size_t> faces;
  for (size_t f = 0; f < mesh.triangles.size(); ++f)
    for (int k = 0; k < 3; ++k)
      if (isPinched[size_t(mesh.triangles[f][k])]) {
        faces.push_back(f);
        break;
      }
  return faces;
}

// Replaces the faces that cross another face and those around a vertex
// where separate fans meet: they go, with the ring of faces around them
// (sharing a vertex; closing the same hole again would only put the same
// faces back), the vertices left unused are dropped, and the holes are
// closed again.  Each round's new faces can cross others in turn, so this
// repeats until nothing crosses or is pinched, for at most `rounds` rounds
// (the scene matrix's meshes need 3 to 11).  On a thin part (a comb's
// teeth) the rounds eat away the surface they were to mend: when more than
// `maxShare` of the faces have gone, or the rounds run out first, the mesh
// is put back as it came and 0 returned (the verdict then says what is
// left).  Otherwise returns the faces removed; *holesFilled counts the
// loops closed.
size_t replaceCrossingFaces(ModelMesh &mesh, size_t rounds, double maxShare, size_t *holesFilled) {
  const ModelMesh original = mesh;
  const double budget = maxShare * double(mesh.triangles.size());
  size_t removed = 0, filled = 0;
  for (size_t round = 0;; ++round) {
    std::vector<size_t> bad = crossingFaces(mesh, false);
    const std::vector<size_t> pinched = pinchedFaces(mesh);
    bad.insert(bad.end(), pinched.begin(), pinched.end());
    if (bad.empty()) break;
    if (round == rounds || double(removed) > budget) {
      mesh = original;
      return 0;
    }
    std::vector<bool> drop(mesh.triangles.size(), false);
    for (size_t f : bad) drop[f] = true;
    {
      std::vector<bool> touched(mesh.vertices.size(), false);
      for (size_t f = 0; f < drop.size(); ++f)
        if (drop[f])
          for (int k = 0; k < 3; ++k) touched[size_t(mesh.triangles[f][k])] = true;
      for (size_t f = 0; f < drop.size(); ++f)
        for (int k = 0; k < 3; ++k) drop[f] = drop[f] || touched[size_t(mesh.triangles[f][k])];
    }
    std::vector<Eigen::Vector3i> kept;
    for (size_t f = 0; f < drop.size(); ++f)
      if (!drop[f]) kept.push_back(mesh.triangles[f]);
    removed += mesh.triangles.size() - kept.size();
    mesh.triangles = std::move(kept);
    removeUnusedVertices(mesh);
    removeBrokenFaces(mesh);
    filled += fillHoles(mesh, std::numeric_limits<double>::infinity());
  }
  *holesFilled += filled;
  return removed;
}

}  // namespace

bool decimateMesh(ModelMesh &mesh, size_t maxFaces) {
  if (maxFaces == 0 || mesh.triangles.size() <= maxFaces) return false;
  const std::shared_ptr<open3d::geometry::TriangleMesh> simple = toOpen3d(mesh).SimplifyQuadricDecimation(
      int(std::min<size_t>(maxFaces, size_t(std::numeric_limits<int>::max()))),
      std::numeric_limits<double>::infinity(), 1.0);
  simple->RemoveDegenerateTriangles();
  simple->RemoveUnreferencedVertices();
  mesh = fromOpen3d(*simple);
  return true;
}

FinishReport finishMesh(ModelMesh &mesh, const TablePlane *plane, const FinishOptions &options) {
  FinishReport report;
  if (!options.any()) return report;
  const double fillMm = options.watertight ? std::numeric_limits<double>::infinity() : options.fillHoleMm;
  // The solver's mesh can hold an edge of three or more faces (and the same
  // face twice): the smallest faces around it go, their holes are closed
  // below.
  if (options.watertight) removeBrokenFaces(mesh);
  // Holes first: one beside the mesh's lower edge would otherwise be opened
  // into the cut's outline, and close out of its plane.
  const bool cut = (options.cutBelowTable || options.watertight) && plane;
  if (fillMm > 0) report.holesFilled += fillLoops(mesh, fillMm, cut ? plane : nullptr, nullptr);
  if (cut) {
    report.facesCut = cutBelowPlane(mesh, *plane);
    // The cut's outlines, taken down to the table's plane where the mesh's
    // lower edge rises above it, then what else is open.
    if (options.watertight) {
      report.holesFilled += closeOutlinesOnPlane(mesh, *plane);
      report.holesFilled += fillHoles(mesh, fillMm);
    }
  }
  report.componentsRemoved = removeSmallComponents(mesh, options.minComponentFaces, &report.facesInComponentsRemoved);
  const size_t before = mesh.triangles.size();
  if (decimateMesh(mesh, options.maxFaces)) {
    report.facesBeforeDecimation = before;
    // The decimation places a merged vertex where the error is least, which
    // can be a little below the cut (0.1-0.3 mm on the scans): back onto it.
    if (cut)
      for (Eigen::Vector3d &v : mesh.vertices)
        if (const double h = plane->heightOf(v); h < 0) v -= h * plane->upWorld;
    // Its collapses can join three faces on an edge.
    if (options.watertight) removeBrokenFaces(mesh);
    if (fillMm > 0) report.holesFilled += fillHoles(mesh, fillMm);
  }
  if (options.watertight) {
    report.facesReplaced = replaceCrossingFaces(mesh, kRepairRounds, kRepairMaxShare, &report.holesFilled);
    // Removing a ring can cut a thin part loose, closed on its own: small
    // pieces are removed again.
    size_t faces = 0;
    report.componentsRemoved += removeSmallComponents(mesh, options.minComponentFaces, &faces);
    report.facesInComponentsRemoved += faces;
  }
  size_t broken = 0;
  report.holesLeft = boundaryLoops(mesh, &broken).size() + broken;
  recomputeNormals(mesh);
  return report;
}

}  // namespace model
