/*
 * Binds three command-line options to one ScanLayout and checks them together after parsing.
 */
#include "scan/layout_flags.h"

namespace scan {

void addLayoutFlags(CLI::App &app, ScanLayout &layout) {
  app.add_option("--rotations", layout.rotations, "number of turntable rotations of the scan")
      ->capture_default_str();
  app.add_option("--step", layout.stepDeg,
                 "turntable step in whole degrees; rotation i is named by \"%03d\" of i x step")
      ->capture_default_str();
  app.add_option("--object", layout.object, "the object word at the start of every file name")
      ->capture_default_str();
  // The lambda and the options refer to the caller's layout, which must therefore outlive the
  // parse.
  app.final_callback([&layout] {
    const base::Status s = checkLayout(layout);
    if (!s) throw CLI::ValidationError(s.reason);
  });
}

}  // namespace scan
