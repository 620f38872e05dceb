// Command-line flags of the point-cloud view and what they do after a run:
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

// Carries out the request for `frame` after a reconstruction that returned
// `runStatus`: first the snapshot, then the window.  Problems are reported on standard
// error, one line each.  Returns the program's exit status: runStatus, or 3
// when a snapshot was asked for and not written.  A missing display only
// costs the window (one line, runStatus kept).  After a run that did not
// complete (runStatus other than 1) nothing is shown or saved.
int finishViewRequest(const ViewRequest &request, int runStatus, const CloudFrame &frame);

}  // namespace view
