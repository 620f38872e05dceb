// Command-line flags of the point-cloud view (stereomatch carries them out after its run):
//   --view                 show the cloud in a 1024x768 window until q or close
//   --snapshot FILE.png    render one frame offscreen and save it as PNG
//   --size WxH             size of the snapshot (default 1024x768)
#pragma once

#include <string>

#include "view/view.h"

namespace CLI {
class App;
}

namespace view {

struct ViewRequest {
  bool view = false;
  std::string snapshotFile;  // empty: no snapshot
  std::string sizeText = "1024x768";
};

// Adds --view, --snapshot and --size to `app`, filling `request` when it
// parses; a malformed --size, or --size without --snapshot, is a parse error.
void addViewFlags(CLI::App &app, ViewRequest &request);

}  // namespace view
