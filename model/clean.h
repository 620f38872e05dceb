// Removing gross outliers from the merged cloud.
//
// The reconstruction's wrong points come in coherent runs at depth edges (a
// boundary paired with the same boundary on the background one row away), so
// a neighbourhood filter barely sees them.  What gives them away is space
// another view saw through: every rotation's cameras saw their first surface
// along each of their rays, and a point of another rotation that lies well in
// front of that surface, on a ray the camera saw through, is not on the object.
#pragma once

#include <vector>

#include "model/camera_model.h"
#include "model/model_cloud.h"

namespace model {

struct CleanOptions {
  // Free-space carving.
  bool carve = true;
  double carveMarginMm = 3.0;   // how far in front of the first seen surface a point must lie
  int carveVotes = 1;           // views that must have seen through a point to remove it
  // Carving on part of a neighbourhood (0: off): a point also goes when at
  // least this many views each saw, on 6 or more of the 9 pixels around it
  // (the centre among them), surface carveMarginMm or more behind it.  One
  // view's partial evidence is not enough: beside a silhouette the pixels a
  // view's points missed may hide the surface the point is on.
  int partialCarveViews = 0;
  // A boundary point farther than this (mm) from the plane of light of its
  // stripe (cloud.planeOffset) goes; 0: off.  A wrong pair lies off its
  // plane, a true point on it up to the reconstruction's noise.
  double stripePlaneMarginMm = 2.0;
  double fillGapPx = 24;        // the view's depth map joins points this close along an image row ...
  double fillJumpMm = 3.0;      // ... when their depths differ by at most this
  // Then neighbourhood statistics (Open3D's statistical filter) on what is
  // left; 0 neighbours = off.  Carving and the filter remove different
  // outliers: together they do better than either.
  int statisticalNeighbours = 20;
  double statisticalStdRatio = 2.0;
  // A dense run's cloud holds two densities: points at every pixel between
  // boundaries, and the boundary points alone where no stripe was filled
  // (the head, the legs).  One statistical filter over both takes the sparse
  // parts for noise; so the boundary points and the points between them are
  // filtered apart, each against its own statistics.  And a view's depth map
  // comes from its boundary points only: a stripe filled across the edge of
  // a nearer part (a leg in front of the pedestal) claims the farther
  // surface where the view saw the nearer one, and would carve that part's
  // points of other views.
  bool denseSeparateStatistics = true;
  bool denseDepthFromBoundaries = true;
};

// A camera of one rotation, in the pose of rotation 000, and the index of the
// rotation (ModelCloud::source) whose points show what it saw.
struct SourceView {
  geometry::Camera camera;
  int source = 0;
};

// Per point: how many views of other rotations saw through it (its depth
// in the view is carveMarginMm or more in front of the first surface that
// view's own points show around the pixel where it projects).  A view of
// more than 64 megapixels casts no votes.
std::vector<int> freeSpaceVotes(const ModelCloud &cloud, const std::vector<SourceView> &views,
                                const CleanOptions &options);

// Per point: how many views of other rotations saw through it on part of
// its neighbourhood (partialCarveViews above; the full neighbourhood
// counts too).
std::vector<int> partialFreeSpaceVotes(const ModelCloud &cloud, const std::vector<SourceView> &views,
                                       const CleanOptions &options);

// Per point: whether it lies nearer to the turntable axis than every
// view's camera.  An object that turns between the cameras never reaches
// that far; what lies farther (a pair of nearly parallel rays, the room) is
// not on it.  Every point is within reach when there are no views.
std::vector<bool> withinTurntableReach(const ModelCloud &cloud, const std::vector<SourceView> &views,
                                       const scan::Turntable &turntable);

// The points to keep: within the turntable's reach (when a turntable is
// given), fewer than carveVotes free-space votes (when carving), fewer than
// partialCarveViews partial ones (when that is on), no farther from their
// stripe's plane than stripePlaneMarginMm (when that is on and the cloud
// holds the distances) and inside
// the statistical filter's limit (when enabled; a group of any size is
// judged, against at most as many neighbours as it has points).
std::vector<bool> pointsToKeep(const ModelCloud &cloud, const std::vector<SourceView> &views,
                               const CleanOptions &options, const scan::Turntable *turntable = nullptr);

}  // namespace model
