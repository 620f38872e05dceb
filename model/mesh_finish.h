// Finishing the model's mesh for use elsewhere (a viewer, a slicer): small
// loose pieces removed, the part below the turntable top cut off, holes
// closed, the face count brought down to a budget, and a report of how
// closed the result is.  Every step is off by default.
#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "model/model_cloud.h"
#include "scan/turntable.h"

namespace model {

struct FinishOptions {
  // Connected pieces (faces joined by shared edges) with fewer faces than
  // this are removed; 0: off.
  size_t minComponentFaces = 0;
  // The mesh is cut at the turntable top (tablePlane) and what lies below
  // it removed; the cut runs through the faces, so the new edge lies in the
  // plane.
  bool cutBelowTable = false;
  // Holes whose boundary loop is at most this long (mm) are closed; 0: off.
  double fillHoleMm = 0;
  // The mesh is decimated (quadric error) to at most this many faces; 0: off.
  size_t maxFaces = 0;
  // For printing: broken faces removed (duplicates, degenerate ones, the
  // smallest on an edge of three or more), the cut, then every hole closed
  // (the cut's outline too, whatever its length, taken down to the table's
  // plane first); after a decimation the same again for what it broke or
  // left open; last, the faces that cross another face or meet a vertex
  // where separate fans meet replaced, round after round.
  bool watertight = false;

  bool any() const { return minComponentFaces > 0 || cutBelowTable || fillHoleMm > 0 || maxFaces > 0 || watertight; }
};

// The most a finishing count (--min-component, --decimate) and hole length
// (--fill-holes, mm) may be, as the flags take them.
constexpr int kMaxFinishCount = 1000000000;
constexpr double kMaxFillHoleMm = 1e9;

// The turntable top in the pose of rotation 000: the plane through the
// turntable file's axis point (where the calibration puts the origin: the
// axis meets the top) perpendicular to the axis, and the unit normal on the
// object's side of it.
struct TablePlane {
  Eigen::Vector3d pointWorld = Eigen::Vector3d::Zero();
  Eigen::Vector3d upWorld = Eigen::Vector3d::UnitY();
  // Signed height of a point above the plane (mm; negative below).
  double heightOf(const Eigen::Vector3d &p) const { return (p - pointWorld).dot(upWorld); }
};

// The turntable's plane with its normal turned toward the side where most
// of `points` lie (the object stands on the top; the file's axis may point
// either way, its sign being the turn's direction).
TablePlane tablePlane(const scan::Turntable &turntable, const std::vector<Eigen::Vector3d> &points);

// How closed a mesh is.
struct MeshTopology {
  size_t boundaryEdges = 0;     // edges of exactly one face
  size_t nonManifoldEdges = 0;  // edges of three faces or more
  size_t components = 0;        // pieces joined by shared edges
  bool vertexManifold = true;   // every vertex's faces form one fan
  // Open3D's test: edge- and vertex-manifold, no boundary edge, no two faces
  // without a shared vertex crossing or touching.  The last is checked only
  // when asked (every pair of faces whose boxes meet).
  bool checkedSelfIntersection = false;
  bool selfIntersecting = false;
  bool watertight() const {
    return boundaryEdges == 0 && nonManifoldEdges == 0 && vertexManifold &&
           (checkedSelfIntersection && !selfIntersecting);
  }
};

MeshTopology meshTopology(const ModelMesh &mesh, bool checkSelfIntersection);

// What finishMesh did.
// Rounds of replacing crossing faces before the
// watertight finishing gives up and reports what is left.
constexpr size_t kRepairRounds = 16;
// The share of the faces the rounds may replace; beyond it (or when the
// rounds run out) the mesh is kept as it was before them.
constexpr double kRepairMaxShare = 0.05;

struct FinishReport {
  size_t componentsRemoved = 0, facesInComponentsRemoved = 0;
  size_t facesCut = 0;  // faces wholly or partly below the table before the cut
  size_t holesFilled = 0;  // loops closed
  size_t holesLeft = 0;    // loops open at the end (too long, or not a simple loop)
  size_t facesBeforeDecimation = 0;       // 0 when the mesh was not decimated
  // Faces removed (and their holes closed again) because they crossed
  // another face or met a vertex where separate fans meet (watertight); 0
  // when the replacing gave up and left the mesh as it was.
  size_t facesReplaced = 0;
};

// Cuts the mesh at the plane: faces below it go, faces across it are
// clipped (new vertices on the plane, colours interpolated).  Returns the
// number of faces that lay wholly or partly below.
size_t cutBelowPlane(ModelMesh &mesh, const TablePlane &plane);

// Removes the pieces with fewer than minFaces faces (and the vertices only
// they used).  Returns the number of pieces removed; *faces, when not null,
// receives their face count.
size_t removeSmallComponents(ModelMesh &mesh, size_t minFaces, size_t *faces = nullptr);

// Closes every hole whose boundary loop is at most maxLoopMm long (Open3D's
// tensor-mesh FillHoles was tried: it turns the faces closing a box's missing
// side inward, and measures a hole by a bounding sphere's radius that a
// 10 mm square passes at 9 mm but not at 8).  The loop
// is triangulated in its own best plane (ear clipping; a fan about a new
// centre vertex where that fails), the new faces turned like their
// neighbours.  Returns the loops closed; *left, when not null, receives the
// loops left open.
size_t fillHoles(ModelMesh &mesh, double maxLoopMm, size_t *left = nullptr);

// Quadric-error decimation to at most maxFaces faces; nothing when the mesh
// has no more.  Returns true when it decimated.
bool decimateMesh(ModelMesh &mesh, size_t maxFaces);

// The steps in order: the holes, the cut (for cutBelowTable or watertight;
// needs `plane`) and for watertight the cut's outline closed, the small
// pieces, the decimation (after a cut, the vertices it moved below the
// table put back on it) and the holes it opened, and for watertight the
// crossing and pinched faces replaced.  Vertex normals are
// recomputed from the faces when anything was asked.
FinishReport finishMesh(ModelMesh &mesh, const TablePlane *plane, const FinishOptions &options);

}  // namespace model
