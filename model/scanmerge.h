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

#include "base/reporter.h"
#include "base/status.h"
#include "model/clean.h"
#include "scan/layout.h"
#include "model/mesh_finish.h"
#include "model/model_cloud.h"
#include "model/surface.h"

namespace model {

struct ScanmergeOptions {
  scan::ScanLayout layout;
  bool mesh = true;           // --no-mesh turns the mesh off
  int threads = 0;            // the flag's count, 0: none (main then takes $SCANMERGE_THREADS, else the
                              // processors free, up to kDefaultMostThreads: 1)
  CleanOptions clean;
  NormalOptions normals;
  MeshOptions meshing;        // --depth sets meshing.depth
  FinishOptions finish;       // --min-component, --cut-table, --fill-holes, --decimate, --watertight
  std::string exportPath;     // --export: the finished mesh also as STL, OBJ or PLY (by the extension)
  bool view = false;          // --view: an interactive window after the run
  std::string snapshotPath;   // --snapshot: the 2x2 sheet as PNG
  int snapshotWidth = 1600, snapshotHeight = 1200;

  // Whether the settings can be run: each number within the range its flag
  // takes (the ranges below, kMaxFinishCount, kMaxFillHoleMm), threads 0 (none
  // asked for) or 1..1024, an export name of a known kind, a sheet of
  // 2..16384 pixels each way, and no finishing or export without the mesh.
  // The failure names the flag.
  base::Status check() const;
};

// The ranges the flags take (CLI::Range of these types), and check() too.
struct WholeRange {
  int low, high;
};
struct LengthRange {
  double low, high;  // mm
};
inline constexpr WholeRange kDepthRange{4, 12};                // --depth
inline constexpr WholeRange kCarvePartialRange{0, 1000};       // --carve-partial
inline constexpr LengthRange kPlaneMarginRange{0.0, 1000.0};   // --plane-margin
inline constexpr LengthRange kTrimAcrossRange{0.0, 1000.0};    // --trim-across
inline constexpr WholeRange kMergeThreadsRange{1, 1024};       // --threads

// The points --follow-curves takes a curve's local direction from
// (NormalOptions::curveNeighbours).
inline constexpr int kFollowCurveNeighbours = 5;

// The default thread count's cap.  One worker is the fastest on the default
// scan at every load measured: the Poisson solver, most of a run, gains
// nothing from more, and with one worker the surface extraction's own helper
// threads stay on its processor.
const int kDefaultMostThreads = 1;

// The fewest cleaned points a model is written with.
const size_t kMinModelPoints = 100;

// How a run ended: the model files were written; no model (no rotation had
// points, the model was too small -- kMinModelPoints, a mesh without faces --
// or the model files, the export among them, could not be made or written:
// the earlier files are kept); a bad calibration, lens or turntable file
// (nothing written); or the console could no longer be written
// (report.broken()): the run ended there, before the model files when it
// could.
enum class MergeEnd { ModelWritten, NoModel, BadInput, ConsoleFailed };

// The model built in memory by a run, for the view and the snapshot.
struct ScanmergeModel {
  ModelCloud cloud;
  ModelMesh mesh;
};

// A run's end and, when the model was written, the model.
struct ScanmergeRun {
  MergeEnd end = MergeEnd::NoModel;
  ScanmergeModel model;
};

// Runs the whole merge in the working directory with options.threads workers
// (at least 1; the caller sets OpenMP's count to match): the messages (one
// line per rotation -- points read and kept, or why it was skipped -- and the
// totals) and the progress lines go to `report`.  Prints nothing itself and
// shows no window: the snapshot and the view are the caller's.
ScanmergeRun runScanmerge(const ScanmergeOptions &options, const base::Reporter &report);

}  // namespace model
