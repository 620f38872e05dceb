/*
 * Binds the view's command-line options to a ViewRequest, which must outlive parsing because CLI11
 * writes through the references it is given.
 */
#include "view/view_flags.h"

#include <CLI/CLI.hpp>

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
            // The parsed numbers are dropped: the check only judges the text, and an empty string
            // means accepted.
            int w, h;
            return parseViewSize(text, w, h) ? std::string()
                                             : "expected WxH with two positive integers up to 16384, got " + text;
          },
          "WxH"));
}

}  // namespace view
