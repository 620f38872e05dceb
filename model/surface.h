// Normals and the surface mesh of the merged cloud (Open3D).
#pragma once

#include <vector>

#include <Eigen/Core>

#include "model_cloud.h"

namespace model {

struct NormalOptions {
  // A normal fitted to one stripe curve is undefined (its neighbours lie on
  // a line); the neighbourhood must span adjacent boundaries.  Measured on
  // the default scan (mesh vertex distance median / 95th percentile): 20
  // neighbours 0.29 / 3.27 mm, 30 0.26 / 2.91 mm, 60 0.27 / 3.11 mm (octree
  // depth 9).
  int neighbours = 30;
};

// Estimates cloud.normals from each point's nearest neighbours and turns each
// toward viewpoints[cloud.source[i]] (the midpoint of its rotation's cameras,
// pose of rotation 000).
void estimateNormals(ModelCloud &cloud, const std::vector<Eigen::Vector3d> &viewpoints, const NormalOptions &options);

struct MeshOptions {
  // Poisson octree depth: cells of ~1.7 mm on the ~440 mm box the solver
  // spans.  Measured on the default scan with the recovered calibration
  // (mesh vertex median / 95th percentile, share of the visible surface
  // within 2 mm of the mesh, scanmerge's time with 2 threads): boundary
  // points depth 8 0.26 / 3.07 mm, 84.1 %, 2.0 s; depth 9 0.26 / 2.93 mm,
  // 83.2 %, 2.9 s.  Dense points depth 7 0.46 / 3.98 mm, 67.8 %; depth 8
  // 0.40 / 2.78 mm, 67.2 %, 4-5 s; depth 9 0.35 / 1.91 mm, 63.9 %, 14 s
  // (the octree fills with the points); depth 10 no better than 9.
  int depth = 8;
  double densityQuantile = 0.03; // vertices with a support density below this quantile are removed ...
  // ... or below this one in a dense run's cloud, where the least support is
  // not a closed hole but the parts only boundary points cover (the head,
  // the neck): measured on the default scan's dense points, 0.03 gives
  // 77.7 % of the visible surface within 2 mm, 0.01 80.5 %, none 80.8 %.
  double denseDensityQuantile = 0.0;
  // A dense run's cloud goes to the solver thinned to one point per voxel
  // of this size (mm; 0: not thinned), so that its points between boundaries
  // don't outweigh the parts only boundary points cover.  The trim and the
  // colours still use every point.  Measured on the default scan's dense
  // points (within 2 mm, with / without mask images): not thinned 80.8 % /
  // 79.6 %, 1 mm 81.0 % / -, 2 mm 81.5 % / 80.1 %, 3 mm 81.3 % / 80.1 %; the
  // boundary points gain nothing (84.2 % against 84.0 % at 2 mm).
  double denseVoxelMm = 2.0;
  // ... and so are those farther than this from every point: the points lie
  // on stripe boundaries ~30 mm apart across the stripes, so the surface
  // between two boundaries is up to ~15 mm from the nearest point.
  double maxDistanceMm = 15.0;
};

// Screened Poisson reconstruction of the cloud (normals required), trimmed
// so that no surface is invented far from the points, with vertex colours
// from the nearest points and vertex normals from the faces.  An empty
// mesh when the cloud has too few points.
ModelMesh poissonMesh(const ModelCloud &cloud, const MeshOptions &options, int threads);

}  // namespace model
