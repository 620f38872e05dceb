// scanmerge: the rotations' point files merged into one cleaned, coloured
// 360-degree model (model_points.ply, model_mesh.ply).  Runs in output/.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "base/command_line.h"
#include "scan/layout_flags.h"
#include "model/finish_flags.h"
#include "model/model_view.h"
#include "model/scanmerge.h"
#include "base/passive_openmp.h"
#include "base/standard_streams.h"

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
  app.add_option("--depth", options.meshing.depth, "Poisson octree depth (default 8)")->check(CLI::Range(4, 12));
  app.add_option("--carve-partial", options.clean.partialCarveViews,
                 "also remove a point that this many other views saw through on part (6 of 9 pixels) of its "
                 "neighbourhood (default 0: off)")
      ->check(CLI::Range(0, 1000));
  app.add_option("--plane-margin", options.clean.stripePlaneMarginMm,
                 "remove a boundary point farther than this (mm) from the plane of light of its stripe, fitted to "
                 "every rotation's points of that stripe (default 2; 0: off)")
      ->check(CLI::Range(0.0, 1000.0));
  app.add_option("--threads", options.threads,
                 "worker threads (default: $SCANMERGE_THREADS, else the hardware count, at most " +
                     std::to_string(model::kDefaultMostThreads) + ")")
      ->check(CLI::Range(1, 1024));
  app.add_flag("--view", options.view, "after the run, show the model in a window (T: mesh/points, q closes it)");
  CLI::Option *snapshot =
      app.add_option("--snapshot", options.snapshotPath, "after the run, save a 2x2 sheet of the model as PNG");
  std::string sizeText = "1600x1200";
  app.add_option("--size", sizeText, "sheet size WxH in pixels (default 1600x1200)")
      ->needs(snapshot)
      ->check(CLI::Validator(
          [](std::string &text) {
            int w, h;
            return model::parseSheetSize(text, &w, &h) ? std::string() : "expected WxH, two integers 2..16384, got " + text;
          },
          "WxH"));
  if (const int status = base::parseCommandLine(app, argc, argv, "scanmerge", model::kBadInput); status >= 0)
    return status;
  model::parseSheetSize(sizeText, &options.snapshotWidth, &options.snapshotHeight);
  base::restartWithPassiveOpenMP(argv);
  int status = model::kNoPoints;
  // A failure the stages could not answer themselves (memory, threads)
  // leaves the earlier model files as they were: nothing is committed yet.
  try {
    status = model::runScanmerge(options);
  } catch (const std::bad_alloc &) {
    std::printf("Model file not written. not enough memory\n");
  } catch (const std::exception &e) {
    std::printf("Model file not written. %s\n", e.what());
  }
  // A console that can't be written outranks every other verdict.
  if (base::consoleFailed()) status = base::kExitConsoleFailed;
  return status;
}
