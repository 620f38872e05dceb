/*
 * Turns the view's command-line options into work done after a reconstruction. The options are
 * bound to the fields of a ViewRequest, which must stay alive until the parser has filled them;
 * finishViewRequest later reads that request along with the run's status and the frame. A failed
 * snapshot changes the exit status, whereas a failed window is only reported.
 */
#include "view/view_flags.h"

#include <cstdio>

#include <CLI/CLI.hpp>

#include "base/display_hint.h"
#include "view/view.h"

namespace view {

void addViewFlags(CLI::App &app, ViewRequest &request) {
  app.add_flag("--view", request.view, "after the run, show the point cloud in a window (q closes it)");
  CLI::Option *snapshot =
      app.add_option("--snapshot", request.snapshotFile, "after the run, save one frame of the view as PNG");
  app.add_option("--size", request.sizeText, "snapshot size WxH in pixels (default 1024x768)")
      ->needs(snapshot)
      ->check(CLI::Validator(
          [](std::string &text) {
            // The numbers are dropped here: an empty string tells CLI11 that the text is valid,
            // and the text itself is what gets stored.
            int w, h;
            return parseViewSize(text, w, h) ? std::string()
                                             : "expected WxH with two positive integers up to 16384, got " + text;
          },
          "WxH"));
}

int finishViewRequest(const ViewRequest &request, int runStatus, const CloudFrame &frame) {
  if (!request.view && request.snapshotFile.empty()) return runStatus;
  if (runStatus != 1) {
    std::fprintf(stderr, "stereomatch: the reconstruction did not complete, so there is no point cloud to %s\n",
                 request.snapshotFile.empty() ? "show" : "show or save");
    // A run that returned 2 stays 2 with --view alone but becomes 3 once a snapshot was asked for.
    return request.snapshotFile.empty() ? runStatus : 3;
  }
  int status = runStatus;
  if (!request.snapshotFile.empty()) {
    int width = 0, height = 0;
    // The result can go unchecked because the text is either the 1024x768 default or has passed
    // this same function as the option's check.
    parseViewSize(request.sizeText, width, height);  // validated by the parser
    const base::Status saved = savePointCloudSnapshot(frame, request.snapshotFile.c_str(), width, height);
    if (saved) {
      std::fprintf(stderr, "stereomatch: snapshot of %zu points saved to %s (%dx%d)\n", frame.count,
                   request.snapshotFile.c_str(), width, height);
    } else {
      std::fprintf(stderr, "stereomatch: snapshot not saved to %s: %s\n", request.snapshotFile.c_str(),
                   saved.reason.c_str());
      if (const std::string hint = base::noDisplayHint("stereomatch"); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
      // No return here: a window that was also asked for still opens, and the 3 is kept.
      status = 3;
    }
  }
  if (request.view) {
    // Blocks until the window closes, so the snapshot is written first. The size is fixed, as
    // --size applies to the snapshot alone.
    const base::Status shown = showPointCloud(frame, 1024, 768);
    if (!shown) {
      std::fprintf(stderr, "stereomatch: no point-cloud view, the display can't be used: %s\n", shown.reason.c_str());
      if (const std::string hint = base::noDisplayHint("stereomatch"); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
    }
  }
  // The display connection stays open until the process ends: closing it
  // unloads the OpenGL driver, which would orphan the driver's last few
  // allocations just before exit.
  return status;
}

}  // namespace view
