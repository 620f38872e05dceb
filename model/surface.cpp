#include "model/surface.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <Eigen/Eigenvalues>

#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

namespace model {

namespace {

// The covariance's eigen decomposition of the given points (eigenvalues
// ascending, clamped at 0).
Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> spreadOf(const std::vector<Eigen::Vector3d> &points,
                                                        const std::vector<int> &index) {
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (int k : index) mean += points[size_t(k)];
  mean /= double(index.size());
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (int k : index) {
    const Eigen::Vector3d d = points[size_t(k)] - mean;
    cov += d * d.transpose();
  }
  return Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(cov);
}

// sqrt(a / b) for eigenvalues a <= b (0 when b is 0).
double spreadRatio(double a, double b) { return b > 0 ? std::sqrt(std::max(0.0, a) / b) : 0; }

// The boundary points whose neighbours lie on one curve get the normal of
// a wider neighbourhood, when that one is flat (NormalOptions).
void refitCurveNormals(ModelCloud &cloud, const open3d::geometry::KDTreeFlann &tree, const NormalOptions &options) {
  if (options.widerNeighbours <= options.neighbours) return;
  std::vector<int> index;
  std::vector<double> dist2;
  for (size_t i = 0; i < cloud.points.size(); ++i) {
    if (!cloud.boundary.empty() && cloud.boundary[i] == 0) continue;
    if (tree.SearchKNN(cloud.points[i], options.neighbours, index, dist2) < 3) continue;
    const Eigen::Vector3d near = spreadOf(cloud.points, index).eigenvalues();
    if (!(spreadRatio(near(1), near(2)) < options.lineSpread)) continue;
    if (tree.SearchKNN(cloud.points[i], options.widerNeighbours, index, dist2) < 3) continue;
    const auto wide = spreadOf(cloud.points, index);
    const Eigen::Vector3d ev = wide.eigenvalues();
    if (spreadRatio(ev(1), ev(2)) < options.lineSpread) continue;  // still one curve
    if (spreadRatio(ev(0), ev(1)) < options.flatSpread) cloud.normals[i] = wide.eigenvectors().col(0);
  }
}

// Each boundary point's normal made square to its curve's local direction
// (NormalOptions::curveNeighbours).
void squareToCurves(ModelCloud &cloud, const open3d::geometry::KDTreeFlann &tree, const NormalOptions &options) {
  std::vector<int> index;
  std::vector<double> dist2;
  for (size_t i = 0; i < cloud.points.size(); ++i) {
    if (!cloud.boundary.empty() && cloud.boundary[i] == 0) continue;
    if (tree.SearchKNN(cloud.points[i], options.curveNeighbours, index, dist2) < 3) continue;
    const auto local = spreadOf(cloud.points, index);
    const Eigen::Vector3d ev = local.eigenvalues();
    if (!(spreadRatio(ev(1), ev(2)) < options.lineSpread)) continue;  // not along one curve
    const Eigen::Vector3d along = local.eigenvectors().col(2);
    // The surface's direction across the curve: square to the fitted normal
    // and to the curve's mean direction over the fit's neighbours (when they
    // lie along the curve; else its local direction).
    Eigen::Vector3d mean = along;
    if (tree.SearchKNN(cloud.points[i], options.neighbours, index, dist2) >= 3) {
      const auto fit = spreadOf(cloud.points, index);
      const Eigen::Vector3d fev = fit.eigenvalues();
      if (spreadRatio(fev(1), fev(2)) < options.lineSpread) mean = fit.eigenvectors().col(2);
    }
    const Eigen::Vector3d across = cloud.normals[i].cross(mean);
    Eigen::Vector3d n = across.cross(along);
    if (!(n.norm() > 1e-6)) continue;
    n.normalize();
    cloud.normals[i] = n.dot(cloud.normals[i]) < 0 ? Eigen::Vector3d(-n) : n;
  }
}

}  // namespace

void estimateNormals(ModelCloud &cloud, const std::vector<Eigen::Vector3d> &viewpoints, const NormalOptions &options) {
  open3d::geometry::PointCloud pcd;
  pcd.points_ = cloud.points;
  pcd.EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(options.neighbours), false);
  cloud.normals = pcd.normals_;
  if (cloud.normals.size() != cloud.points.size()) cloud.normals.assign(cloud.points.size(), Eigen::Vector3d::Zero());
  else if (options.widerNeighbours > options.neighbours || options.curveNeighbours > 0) {
    const open3d::geometry::KDTreeFlann tree(pcd);  // the points of both passes
    refitCurveNormals(cloud, tree, options);
    if (options.curveNeighbours > 0) squareToCurves(cloud, tree, options);
  }
  for (size_t i = 0; i < cloud.points.size(); ++i) {
    Eigen::Vector3d &n = cloud.normals[i];
    if (n.dot(viewpoints[size_t(cloud.source[i])] - cloud.points[i]) < 0) n = -n;
  }
}

namespace {

// One point per voxel of the given size: the mean position and the mean
// normal, unit again (a voxel whose normals cancel out is left out).
open3d::geometry::PointCloud thinnedCloud(const open3d::geometry::PointCloud &pcd, double voxelMm) {
  const std::shared_ptr<open3d::geometry::PointCloud> down = pcd.VoxelDownSample(voxelMm);
  open3d::geometry::PointCloud out;
  for (size_t i = 0; i < down->points_.size(); ++i) {
    const double norm = down->normals_[i].norm();
    if (!(norm > 1e-6)) continue;
    out.points_.push_back(down->points_[i]);
    out.normals_.push_back(down->normals_[i] / norm);
  }
  return out;
}

// verticesAcrossPoints with `tree` over the cloud's points, given.
std::vector<bool> verticesAcrossPoints(const std::vector<Eigen::Vector3d> &vertices,
                                       const std::vector<Eigen::Vector3d> &vertexNormals, const ModelCloud &cloud,
                                       const open3d::geometry::KDTreeFlann &tree, const MeshOptions &options) {
  std::vector<bool> across(vertices.size(), false);
  if (!(options.acrossTrimMm > 0) || options.acrossNeighbours < 1 || cloud.points.empty() ||
      cloud.normals.size() != cloud.points.size() || vertexNormals.size() != vertices.size())
    return across;
  std::vector<int> index;
  std::vector<double> dist2;
  const double limit2 = options.acrossTrimMm * options.acrossTrimMm;
  for (size_t i = 0; i < vertices.size(); ++i) {
    const int found = tree.SearchKNN(vertices[i], options.acrossNeighbours, index, dist2);
    if (found < 1 || dist2[0] < limit2) continue;  // the nearest first
    double sum = 0;
    for (int j = 0; j < found; ++j) sum += std::fabs(vertexNormals[i].dot(cloud.normals[size_t(index[size_t(j)])]));
    across[i] = sum < options.acrossAlignment * double(found);
  }
  return across;
}

}  // namespace

std::vector<bool> verticesAcrossPoints(const std::vector<Eigen::Vector3d> &vertices,
                                       const std::vector<Eigen::Vector3d> &vertexNormals, const ModelCloud &cloud,
                                       const MeshOptions &options) {
  open3d::geometry::PointCloud pcd;
  pcd.points_ = cloud.points;
  const open3d::geometry::KDTreeFlann tree(pcd);
  return verticesAcrossPoints(vertices, vertexNormals, cloud, tree, options);
}

std::vector<bool> largeMarkedPatches(const std::vector<bool> &marked, const std::vector<Eigen::Vector3i> &triangles,
                                     size_t minVertices) {
  const size_t n = marked.size();
  std::vector<std::vector<int>> next(n);
  for (const Eigen::Vector3i &t : triangles)
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      if (marked[size_t(a)] && marked[size_t(b)]) {
        next[size_t(a)].push_back(b);
        next[size_t(b)].push_back(a);
      }
    }
  std::vector<bool> kept = marked;
  std::vector<bool> visited(n, false);
  std::vector<int> patch, stack;
  for (size_t i = 0; i < n; ++i) {
    if (!marked[i] || visited[i]) continue;
    patch.clear();
    stack = {int(i)};
    visited[i] = true;
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      patch.push_back(v);
      for (int w : next[size_t(v)])
        if (!visited[size_t(w)]) {
          visited[size_t(w)] = true;
          stack.push_back(w);
        }
    }
    if (patch.size() < minVertices)
      for (int v : patch) kept[size_t(v)] = false;
  }
  return kept;
}

ModelMesh poissonMesh(const ModelCloud &cloud, const MeshOptions &options) {
  ModelMesh out;
  if (cloud.points.size() < 16 || cloud.normals.size() != cloud.points.size()) return out;
  open3d::geometry::PointCloud pcd;  // every point: the trim and the colours
  pcd.points_ = cloud.points;
  pcd.normals_ = cloud.normals;
  const bool dense = holdsDensePoints(cloud);
  const open3d::geometry::PointCloud solverInput = dense && options.denseVoxelMm > 0
                                                       ? thinnedCloud(pcd, options.denseVoxelMm)
                                                       : open3d::geometry::PointCloud();
  // The solver runs on one thread, whatever the program's count.  With more, its
  // normal field (FEMTree::setDataField) inserts into a node table that
  // grows while other workers read it, and now and then a run dies of
  // SIGSEGV: once in 150 runs with 15 threads on the default scan, the core
  // showing the fault in _splatPointData with every other worker on the
  // table's insertion lock.  One thread is also its fastest on every scan
  // measured.  (A team larger than the hardware's thread count would also
  // reach past its one octree-node allocator per hardware thread.)
  const int solverThreads = 1;
  auto [mesh, densities] = open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(
      solverInput.points_.empty() ? pcd : solverInput, size_t(options.depth), 0.0f, 1.1f, false, solverThreads);
  if (!mesh || mesh->vertices_.empty()) return out;

  // Trim: across the points' surface (when asked for), low support density
  // (surface the solver closed over a hole) or far from every point.
  const double q = dense ? options.denseDensityQuantile : options.densityQuantile;
  std::vector<double> sorted = densities;
  std::sort(sorted.begin(), sorted.end());
  const double limit =
      sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))];
  open3d::geometry::KDTreeFlann tree(pcd);
  std::vector<bool> remove(mesh->vertices_.size(), false);
  if (options.acrossTrimMm > 0) {
    mesh->ComputeVertexNormals(true);
    remove = largeMarkedPatches(verticesAcrossPoints(mesh->vertices_, mesh->vertex_normals_, cloud, tree, options),
                                mesh->triangles_, options.acrossMinPatch);
  }
  std::vector<int> index(1);
  std::vector<double> dist2(1);
  for (size_t i = 0; i < mesh->vertices_.size(); ++i) {
    if (i < densities.size() && densities[i] < limit) {
      remove[i] = true;
      continue;
    }
    if (tree.SearchKNN(mesh->vertices_[i], 1, index, dist2) < 1 ||
        dist2[0] > options.maxDistanceMm * options.maxDistanceMm)
      remove[i] = true;
  }
  mesh->RemoveVerticesByMask(remove);
  mesh->RemoveUnreferencedVertices();
  mesh->ComputeVertexNormals(true);

  out.vertices = mesh->vertices_;
  out.normals = mesh->vertex_normals_;
  out.triangles = mesh->triangles_;
  // Vertex colours from the nearest points, weighted by closeness: the
  // solver's own colours fade toward black away from the points, and the
  // points lie on stripe boundaries up to ~15 mm from a vertex.
  const bool coloured = cloud.colours.size() == cloud.points.size();
  out.colours.assign(out.vertices.size(), Eigen::Vector3d(160, 160, 160));
  if (coloured) {
    const int k = std::min<int>(6, int(cloud.points.size()));
    for (size_t i = 0; i < out.vertices.size(); ++i) {
      const int found = tree.SearchKNN(out.vertices[i], k, index, dist2);
      Eigen::Vector3d sum = Eigen::Vector3d::Zero();
      double weight = 0;
      for (int j = 0; j < found; ++j) {
        const double w = 1.0 / (1.0 + std::sqrt(dist2[size_t(j)]));
        sum += w * cloud.colours[size_t(index[size_t(j)])];
        weight += w;
      }
      if (weight > 0) out.colours[i] = sum / weight;
    }
  }
  return out;
}

}  // namespace model
