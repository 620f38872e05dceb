// stereomatch: stripe-code images of two calibrated cameras to 3D points.
// Without flags it runs the fixed reconstruction of the working directory.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "driver.h"
#include "layout_flags.h"
#include "thread_count.h"
#include "view_flags.h"

// Exit status of a --strict run in which a rotation was skipped.
const int kIncompleteStatus = 4;

int main(int argc, char **argv) {
  CLI::App app{"Reconstructs 3D points from the stripe-code images in ../transV0/"};
  int threads = 0;
  std::string search = "index";
  app.add_option("--threads", threads,
                 "worker threads (default: $STEREOMATCH_THREADS, else the hardware count)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--search", search, "correspondence search: index (default) or walk")
      ->check(CLI::IsMember({"index", "walk"}));
  ReconstructionOptions options;
  scan::addLayoutFlags(app, options.layout);
  bool strict = false;
  app.add_flag("--strict", strict,
               "exit with status 4 when a rotation was skipped (a stripe-code image missing or of the wrong "
               "size, an output file not written)");

  // ---- point-cloud view flags (--view, --snapshot, --size) go here ----
  view::ViewRequest viewRequest;
  view::addViewFlags(app, viewRequest);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    std::fputs(app.help().c_str(), stderr);
    return 0;
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "stereomatch: %s\n%s", e.what(), app.help().c_str());
    return 2;
  }

  options.threads = base::chooseThreadCount(threads, "STEREOMATCH_THREADS", "stereomatch");
  options.indexedSearch = (search == "index");
  ReconstructionSummary summary;
  const int runStatus = runReconstruction(options, &summary);

  // ---- point-cloud view: show the cloud after the run here ----
  int status = view::finishViewRequest(viewRequest, runStatus);

  // The verdict of the run is its last line.
  std::fprintf(stderr, "%s\n", summaryLine(summary).c_str());
  // A calibration failure keeps its own status; otherwise a skipped rotation
  // outranks a failed snapshot.
  if (strict && runStatus != 2 && summary.completed < summary.rotations) status = kIncompleteStatus;
  return status;
}
