// Normals and the surface mesh of the merged cloud (Open3D).
#pragma once

#include <vector>

#include <Eigen/Core>

#include "model/model_cloud.h"

namespace model {

struct NormalOptions {
  // A normal fitted to one stripe curve is undefined (its neighbours lie on
  // a line); the neighbourhood must span adjacent boundaries (the figures
  // for other counts are in docs/measurements.md).
  int neighbours = 30;
  // Where the boundary curves are far apart for their density of points
  // (thin parts, a pin or a fin's edge, or a narrow surface that only a few
  // rotations' curves cross) the 30 neighbours still lie on one curve: their
  // spread across it is below lineSpread times their spread along it (the
  // square root of the middle over the largest eigenvalue of their
  // covariance).  Such a boundary point's normal is fitted again to
  // widerNeighbours, and that plane is taken when it is flat: its neighbours'
  // spread off it below flatSpread times their spread across the curve.
  // Otherwise the first fit stays.  widerNeighbours 0: off.
  int widerNeighbours = 120;
  double lineSpread = 0.2;
  double flatSpread = 0.15;
  // Last, when curveNeighbours > 0: a boundary point whose curveNeighbours
  // nearest points lie along one curve (their spread across it below
  // lineSpread times along it) takes the normal square to that local
  // direction and to the surface's direction across the curve (square to
  // the fitted normal and to the curve's mean direction over the fit's
  // neighbours).  The fits above
  // span 15 mm or more of the curve and so smooth away relief finer than
  // that (a column's rings 10 mm apart tilt the true normal by up to 50
  // degrees along the curve); the curve's own few millimetres follow it.
  // 0: off.
  int curveNeighbours = 0;
};

// Estimates cloud.normals from each point's nearest neighbours (for a
// boundary point whose neighbours lie on one curve, from the wider
// neighbourhood above) and turns each toward viewpoints[cloud.source[i]]
// (the midpoint of its rotation's cameras, pose of rotation 000).
void estimateNormals(ModelCloud &cloud, const std::vector<Eigen::Vector3d> &viewpoints, const NormalOptions &options);

struct MeshOptions {
  // Poisson octree depth: cells of ~1.7 mm on the ~440 mm box the solver
  // spans; a deeper octree fills with a dense cloud's points and costs
  // several times the time (docs/measurements.md).
  int depth = 8;
  double densityQuantile = 0.03; // vertices with a support density below this quantile are removed ...
  // ... or below this one in a dense run's cloud, where the least support is
  // not a closed hole but the parts only boundary points cover (the head,
  // the neck), so by default nothing is trimmed there.
  double denseDensityQuantile = 0.0;
  // A dense run's cloud goes to the solver thinned to one point per voxel
  // of this size (mm; 0: not thinned), so that its points between boundaries
  // don't outweigh the parts only boundary points cover.  The trim and the
  // colours still use every point.  Boundary points alone gain nothing.
  double denseVoxelMm = 2.0;
  // ... and so are those farther than this from every point: the points lie
  // on stripe boundaries ~30 mm apart across the stripes, so the surface
  // between two boundaries is up to ~15 mm from the nearest point.
  double maxDistanceMm = 15.0;
  // The solver closes its surface under the pedestal, where the turntable
  // hides everything from the cameras: 3-14 mm of surface below the
  // turntable top that no object has.  The mesh is cut at the top
  // (cutBelowPlane) as soon as it is made, unless the watertight finishing
  // is asked for, which cuts and closes it itself; false keeps it whole.
  bool cutBelowTable = true;
  // Where the solver bridges a gap the cameras saw no surface in (the open
  // top of a slot between two fins, the sides of a pin narrower than a
  // stripe), its surface runs away from the points and across the surfaces
  // they show.  A vertex at least acrossTrimMm from every point whose normal
  // lies across the normals of its acrossNeighbours nearest points (the
  // mean |cos| of the angles below acrossAlignment) is removed with its
  // faces; 0: off.  Only patches of at least acrossMinPatch such vertices
  // joined by the faces' edges go: the solver's bridges are broad, the true
  // surface it rounded far from the points (thin legs, edges) mostly comes
  // in narrow strips and spots.  What is left of the latter is the trim's
  // cost in completeness (docs/measurements.md).
  double acrossTrimMm = 0.0;
  int acrossNeighbours = 10;
  double acrossAlignment = 0.6;
  size_t acrossMinPatch = 30;
};

// Per vertex (with its unit normal): whether it lies across the
// cloud's surface in the sense of MeshOptions::acrossTrimMm (false for every
// vertex when that is 0, or the cloud or the vertices have no normals).
std::vector<bool> verticesAcrossPoints(const std::vector<Eigen::Vector3d> &vertices,
                                       const std::vector<Eigen::Vector3d> &vertexNormals, const ModelCloud &cloud,
                                       const MeshOptions &options);

// `marked` (one flag per vertex) with the patches of fewer than minVertices
// marked vertices (joined by the edges of `triangles` between marked
// vertices) unmarked.
std::vector<bool> largeMarkedPatches(const std::vector<bool> &marked, const std::vector<Eigen::Vector3i> &triangles,
                                     size_t minVertices);

// Screened Poisson reconstruction of the cloud (normals required), trimmed
// so that no surface is invented far from the points, with vertex colours
// from the nearest points and vertex normals from the faces.  An empty
// mesh when the cloud has too few points.  The solver runs on one thread
// (surface.cpp says why); the trim and the colours on the calling thread.
ModelMesh poissonMesh(const ModelCloud &cloud, const MeshOptions &options);

}  // namespace model
