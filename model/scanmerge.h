// scanmerge: the rotations' point files merged into one cleaned, coloured
// 360-degree model of the object, as points with normals and as a mesh.
//
// Runs in output/ (beside stereomatch's files): reads ../transV0/cam1.txt,
// cam2.txt and turntable.txt, "correspondencia AAA.ply" for every rotation of
// the layout, and camera 1's vertical Positivo 1 / Negativo 1 photographs in
// ../cavalo/ for colour; writes model_points.ply and model_mesh.ply (and the
// --export file with them).
#pragma once

#include <string>

#include "model/clean.h"
#include "scan/layout.h"
#include "model/mesh_finish.h"
#include "model/model_cloud.h"
#include "model/surface.h"

namespace model {

struct ScanmergeOptions {
  scan::ScanLayout layout;
  bool mesh = true;           // --no-mesh turns the mesh off
  int threads = 0;            // 0: $SCANMERGE_THREADS, else the hardware's count up to kDefaultMostThreads
  CleanOptions clean;
  NormalOptions normals;
  MeshOptions meshing;        // --depth sets meshing.depth
  FinishOptions finish;       // --min-component, --cut-table, --fill-holes, --decimate, --watertight
  std::string exportPath;     // --export: the finished mesh also as STL, OBJ or PLY (by the extension)
  bool view = false;          // --view: an interactive window after the run
  std::string snapshotPath;   // --snapshot: the 2x2 sheet as PNG
  int snapshotWidth = 1600, snapshotHeight = 1200;
};

// The default thread count's cap: beyond two threads the Poisson solver,
// most of a run, gains nothing and the workers' waiting costs more.
const int kDefaultMostThreads = 2;

// The fewest cleaned points a model is written with.
const size_t kMinModelPoints = 100;

// Exit statuses of a run.
enum ScanmergeStatus {
  kModelWritten = 0,
  kNoPoints = 1,       // no rotation had points, the model was too small (kMinModelPoints, a mesh without
                       // faces) or the model files (the export among them) could not be made or
                       // written: the earlier files are kept
  kBadInput = 2,       // bad flags, a bad calibration or turntable file: nothing written
  kSnapshotFailed = 3, // the model was written, only the snapshot failed
  // base::kExitConsoleFailed (5): standard output or error could not be
  // written; the run ended there, before the model files when it could.
};

// The model built in memory by a run, for the view and the tests.
struct ScanmergeModel {
  ModelCloud cloud;
  ModelMesh mesh;
};

// Runs the whole merge in the working directory: standard output gets one
// line per rotation (points read and kept, or why it was skipped) and the
// totals; progress goes to standard error.  Returns the exit status.
int runScanmerge(const ScanmergeOptions &options, ScanmergeModel *model = nullptr);

}  // namespace model
