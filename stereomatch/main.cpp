// stereomatch: stripe-code images of two calibrated cameras to 3D points.
// Without flags it runs the fixed reconstruction of the working directory.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "driver.h"
#include "thread_count.h"
#include "view_flags.h"

int main(int argc, char **argv) {
  CLI::App app{"Reconstructs 3D points from the stripe-code images in ../transV0/"};
  int threads = 0;
  std::string search = "index";
  app.add_option("--threads", threads,
                 "worker threads (default: $STEREOMATCH_THREADS, else the hardware count)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--search", search, "correspondence search: index (default) or walk")
      ->check(CLI::IsMember({"index", "walk"}));

  // ---- point-cloud view flags (--view, --snapshot, --size) go here ----
  ViewRequest viewRequest;
  addViewFlags(app, viewRequest);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    std::fputs(app.help().c_str(), stderr);
    return 0;
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "stereomatch: %s\n%s", e.what(), app.help().c_str());
    return 2;
  }

  ReconstructionOptions options;
  options.threads = base::chooseThreadCount(threads, "STEREOMATCH_THREADS", "stereomatch");
  options.indexedSearch = (search == "index");
  int status = runReconstruction(options);

  // ---- point-cloud view: show the cloud after the run here ----
  status = finishViewRequest(viewRequest, status);

  return status;
}
