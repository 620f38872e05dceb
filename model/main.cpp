// scanmerge: the rotations' point files merged into one cleaned, coloured
// 360-degree model (model_points.ply, model_mesh.ply).  Runs in output/.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include <CLI/CLI.hpp>
#include <malloc.h>
#include <omp.h>

#include "base/command_line.h"
#include "base/display_hint.h"
#include "base/thread_count.h"
#include "scan/layout_flags.h"
#include "model/finish_flags.h"
#include "model/model_view.h"
#include "model/scanmerge.h"
#include "base/passive_openmp.h"
#include "base/standard_streams.h"

namespace {

// Exit statuses of scanmerge.
enum ScanmergeStatus {
  kModelWritten = 0,
  kNoModel = 1,         // no model written (model::MergeEnd::NoModel): the earlier files are kept
  kBadInput = 2,        // bad flags, a bad calibration, lens or turntable file: nothing written
  kSnapshotFailed = 3,  // the model was written, only the snapshot failed
  // base::kExitConsoleFailed (5): standard output or error could not be
  // written; the run ended there, before the model files when it could.
};

// After a run that wrote the model: the sheet of --snapshot, then the window
// of --view, each failure one line on standard error (with the display hint).
// Returns kSnapshotFailed when the sheet was asked for and not saved, else
// kModelWritten.
int showWrittenModel(const model::ScanmergeOptions &options, const model::ScanmergeModel &m) {
  int status = kModelWritten;
  if (!options.snapshotPath.empty()) {
    base::Status shot;
    try {
      shot = model::saveModelSheet(m.cloud, options.mesh ? &m.mesh : nullptr, options.snapshotPath,
                                   options.snapshotWidth, options.snapshotHeight);
    } catch (const std::bad_alloc &) {
      shot = base::Status::failure("not enough memory");
    } catch (const std::exception &e) {
      shot = base::Status::failure(e.what());
    }
    if (shot)
      std::fprintf(stderr, "scanmerge: model sheet saved to %s (%dx%d)\n", options.snapshotPath.c_str(),
                   options.snapshotWidth, options.snapshotHeight);
    else {
      std::fprintf(stderr, "scanmerge: model sheet not saved to %s: %s\n", options.snapshotPath.c_str(),
                   shot.reason.c_str());
      if (const std::string hint = base::noDisplayHint("scanmerge"); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
      status = kSnapshotFailed;
    }
  }
  if (options.view) {
    base::Status shown;
    try {
      shown = model::showModel(m.cloud, options.mesh ? &m.mesh : nullptr);
    } catch (const std::bad_alloc &) {
      shown = base::Status::failure("not enough memory");
    } catch (const std::exception &e) {
      shown = base::Status::failure(e.what());
    }
    if (!shown) {
      std::fprintf(stderr, "scanmerge: no model view, %s\n", shown.reason.c_str());
      if (const std::string hint = base::noDisplayHint("scanmerge"); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
    }
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  base::prepareProcess();
  model::ScanmergeOptions options;
  CLI::App app{"Merges the rotations' points (correspondencia AAA.ply) into one coloured model with a mesh"};
  scan::addLayoutFlags(app, options.layout);
  CLI::Option *noMesh =
      app.add_flag("--no-mesh", [&](std::int64_t) { options.mesh = false; }, "write and draw the points only");
  // The mesh's finishing and export, each off unless asked for.
  for (CLI::Option *finishing : model::addFinishFlags(app, options.finish, options.exportPath))
    finishing->excludes(noMesh);
  app.add_option("--depth", options.meshing.depth, "Poisson octree depth (default 8)")->check(CLI::Range(model::kDepthRange.low, model::kDepthRange.high));
  app.add_flag("--keep-below-table", [&](std::int64_t) { options.meshing.cutBelowTable = false; },
               "keep the solver's surface below the turntable top (by default the mesh is cut there)")
      ->excludes(noMesh);
  app.add_option("--trim-across", options.meshing.acrossTrimMm,
                 "remove the mesh's vertices at least this far (mm) from every point whose normal lies across "
                 "their nearest points' normals: the solver's bridges over slots and round thin parts "
                 "(default 0: off)")
      ->check(CLI::Range(model::kTrimAcrossRange.low, model::kTrimAcrossRange.high))
      ->excludes(noMesh);
  app.add_flag("--follow-curves", [&](std::int64_t) { options.normals.curveNeighbours = model::kFollowCurveNeighbours; },
               "make each boundary point's normal square to its own stripe curve's direction over its " +
                   std::to_string(model::kFollowCurveNeighbours) +
                   " nearest points, so that the mesh follows relief finer than a stripe along the curves "
                   "(default: off)");
  app.add_option("--carve-partial", options.clean.partialCarveViews,
                 "also remove a point that this many other views saw through on part (6 of 9 pixels) of its "
                 "neighbourhood (default 0: off)")
      ->check(CLI::Range(model::kCarvePartialRange.low, model::kCarvePartialRange.high));
  app.add_option("--plane-margin", options.clean.stripePlaneMarginMm,
                 "remove a boundary point farther than this (mm) from the plane of light of its stripe, fitted to "
                 "every rotation's points of that stripe (default 2; 0: off)")
      ->check(CLI::Range(model::kPlaneMarginRange.low, model::kPlaneMarginRange.high));
  app.add_option("--threads", options.threads,
                 "worker threads (default: $SCANMERGE_THREADS, else " + std::to_string(model::kDefaultMostThreads) +
                     ", the fastest)")
      ->check(CLI::Range(model::kMergeThreadsRange.low, model::kMergeThreadsRange.high));
  app.add_flag("--view", options.view, "after the run, show the model in a window (T: mesh/points, q closes it)");
  CLI::Option *snapshot =
      app.add_option("--snapshot", options.snapshotPath, "after the run, save a 2x2 sheet of the model as PNG");
  app.add_option_function<std::string>(
         "--size",
         [&](const std::string &text) { model::parseSheetSize(text, &options.snapshotWidth, &options.snapshotHeight); },
         "sheet size WxH in pixels (default 1600x1200)")
      ->needs(snapshot)
      ->check(CLI::Validator(
          [](std::string &text) {
            int w, h;
            return model::parseSheetSize(text, &w, &h) ? std::string() : "expected WxH, two integers 2..16384, got " + text;
          },
          "WxH"));
  if (const int status = base::parseCommandLine(app, argc, argv, "scanmerge", kBadInput); status >= 0)
    return status;
  // The flags have refused what lies outside the ranges; the settings' own
  // check is the same rule for every other way of making them.
  if (const base::Status usable = options.check(); !usable) {
    std::fprintf(stderr, "scanmerge: %s\n", usable.reason.c_str());
    return kBadInput;
  }
  options.threads =
      base::chooseThreadCount(options.threads, "SCANMERGE_THREADS", "scanmerge", model::kDefaultMostThreads);
  // Only a team of more than one thread has workers that wait; with one,
  // OpenMP starts no thread at all and the restart (about 22 ms, every
  // library loaded again) would buy nothing.  (An unusable $SCANMERGE_THREADS
  // falls back to the default of one worker, so its line is never printed
  // twice.)
  if (options.threads > 1) base::restartWithPassiveOpenMP(argv);
  omp_set_num_threads(options.threads);
  // Open3D sizes its parallel loops (normals, the statistical filter) by the
  // physical cores unless OMP_NUM_THREADS is set, and by the count set above
  // when it is.
  ::setenv("OMP_NUM_THREADS", std::to_string(options.threads).c_str(), 1);

  // Each rotation's photographs and stripe-code image, each view's depth map
  // for the cleaning, are blocks of a few megabytes allocated afresh: kept in
  // the heap and never handed back in between, the next one reuses their
  // pages instead of faulting fresh ones in (blocks above 32 MiB are still
  // mapped one by one).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  // The program's console: the merge's lines on standard output, progress
  // on standard error.
  base::Reporter console;
  console.message = [](const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  console.progress = [](const std::string &line) { std::fputs(line.c_str(), stderr); };
  console.failed = base::consoleFailed;
  int status = kNoModel;
  model::ScanmergeRun run;
  // A failure the stages could not answer themselves (memory, threads)
  // leaves the earlier model files as they were: nothing is committed yet.
  try {
    run = model::runScanmerge(options, console);
    status = run.end == model::MergeEnd::ModelWritten ? kModelWritten
             : run.end == model::MergeEnd::BadInput   ? kBadInput
             : run.end == model::MergeEnd::NoModel    ? kNoModel
                                                      : base::kExitConsoleFailed;
  } catch (const std::bad_alloc &) {
    std::printf("Model file not written. not enough memory\n");
  } catch (const std::exception &e) {
    std::printf("Model file not written. %s\n", e.what());
  }
  if (run.end == model::MergeEnd::ModelWritten) {
    std::fflush(stdout);
    status = showWrittenModel(options, run.model);
  }
  // A console that can't be written outranks every other verdict.
  if (base::consoleFailed()) status = base::kExitConsoleFailed;
  return status;
}
