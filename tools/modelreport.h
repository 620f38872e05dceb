// Accuracy of the 360-degree model (scanmerge's model_points.ply and
// model_mesh.ply) against the simulator's truth, in the pose of rotation 000
// (the object frame of simscene.h).
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/scanreport.h"

namespace tools {

// The vertices (and faces) of a binary little-endian PLY file with float x,
// y, z and, when present, uchar red, green, blue; faces as
// "list uchar int" (or uint), the vertex element first and the face element
// next.  A face of more than three corners is split into a fan of
// triangles.  False, with the reason in *whyNot, when the file is "not
// found" (missing, or a directory, FIFO or device: never read), not of that
// kind, truncated, or a face has fewer than three corners or a
// corner that is not one of the vertices.
struct PlyModel {
  std::vector<float> xyz;            // 3 per vertex
  std::vector<unsigned char> rgb;    // 3 per vertex, or empty
  long faces = 0;
  std::vector<int> triangles;        // 3 vertex indices per triangle
};
bool readModelPly(const std::string &path, PlyModel *model, std::string *whyNot);

struct ModelReport {
  bool scored = false;             // model_points.ply was there and readable
  DistanceStats points;            // model points to the true surface
  DistanceStats meshVertices;      // mesh vertices to the true surface (empty without a mesh)
  long meshFaces = 0;
  long surfaceSamples = 0;         // visible true surface, one sample per 2 mm cell
  // Shares of those samples within 2 / 5 mm of the mesh's surface (the
  // nearest point of any triangle) ...
  double complete2 = 0, complete5 = 0;
  // ... of a mesh vertex (errs low where the vertices are sparser than the
  // distance), and of a model point (what the points alone cover).
  double vertexComplete2 = 0, vertexComplete5 = 0;
  double pointsComplete2 = 0;
  // The part of the visible surface that both cameras and the projector
  // see at the same rotation, the only surface a pair can be made on: its
  // samples (-1 when the cameras' calibration files can't be read) and the
  // share of them within 2 mm of the mesh's surface.
  long sharedSamples = -1;
  double sharedComplete2 = 0;
  // Those of the shared samples farther than 2 mm from the mesh's surface
  // (the surface the mesh misses), object frame.
  std::vector<Eigen::Vector3d> sharedMissed;
  double colourRms = 0;            // RMS colour error (0..255), each colour scaled to the true brightness
  double pedestalRgb[3] = {0, 0, 0};    // the grey part's mean colour, so scaled
  double pedestalTrue = 0;              // and its true grey: the mean of the same points' true colours
  long pedestalPoints = 0;
};

// Scores outputDir's model files; truth from scanDir/truth (the per-pixel
// points of every camera and rotation of `scene` give the visible surface).  Missing or
// unreadable files are noted in `problems`; no model file leaves
// report.scored false.
ModelReport buildModelReport(const std::string &scanDir, const std::string &outputDir, const scan::ScanLayout &scene,
                             std::string &problems);

// The bytes of a PLY file of points alone (binary little-endian, float x, y,
// z, as readModelPly reads them), for drawing samples such as
// ModelReport::sharedMissed with a viewer.
std::string samplesPlyBytes(const std::vector<Eigen::Vector3d> &samples);

// A few lines describing the model's figures.
std::string formatModelReport(const ModelReport &report, long pointsBeforeMerge);

struct ModelTargets {
  double maxBeyond5 = 0.003;   // points beyond 5 mm after cleaning
  double minKept = 0.90;       // share of the reconstruction's points kept
  double maxMeshMedian = 0.8;  // mm
  double maxMeshP95 = 4.0;     // mm
  double minComplete5 = 0.75;  // share of the visible surface within 5 mm of the mesh's surface
  double minComplete2 = 0;     // ... within 2 mm (0: not a target)

  // Whether every target is a finite number, as ScanTargets::check; the
  // failure names the flag.
  base::Status check() const;
};

// One line per missed target; empty when all are met.
std::string missedModelTargets(const ModelReport &report, long pointsBeforeMerge, const ModelTargets &targets);

}  // namespace tools
