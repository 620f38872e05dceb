// stereomatch: stripe-code images of two calibrated cameras to 3D points.
// Without flags it runs the fixed reconstruction of the working directory.
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>

#include <CLI/CLI.hpp>

#include "base/command_line.h"
#include "base/display_hint.h"
#include "stereomatch/driver.h"
#include "scan/layout_flags.h"
#include "base/standard_streams.h"
#include "base/thread_count.h"
#include "view/view_flags.h"
#include "base/number_flag.h"

using stereomatch::nothingReconstructedHint;
using stereomatch::ReconstructionOptions;
using stereomatch::ReconstructionRun;
using stereomatch::ReconstructionSummary;
using stereomatch::RunEnd;
using stereomatch::runReconstruction;
using stereomatch::summaryLine;

namespace {

// Carries out the view request for `frame` after a reconstruction that
// returned `runStatus`: first the snapshot, then the window.  Problems are
// reported on standard error, one line each.  Returns the program's exit
// status: runStatus, or 3 when a snapshot was asked for and not written.  A
// missing display only costs the window (one line, runStatus kept).  After a
// run that did not complete (runStatus other than 1) nothing is shown or
// saved.
int finishViewRequest(const view::ViewRequest &request, int runStatus, const view::CloudFrame &frame) {
  if (!request.view && request.snapshotFile.empty()) return runStatus;
  if (runStatus != 1) {
    std::fprintf(stderr, "stereomatch: the reconstruction did not complete, so there is no point cloud to %s\n",
                 request.snapshotFile.empty() ? "show" : "show or save");
    return request.snapshotFile.empty() ? runStatus : 3;
  }
  int status = runStatus;
  if (!request.snapshotFile.empty()) {
    int width = 0, height = 0;
    view::parseViewSize(request.sizeText, width, height);  // validated by the parser
    const base::Status saved = view::savePointCloudSnapshot(frame, request.snapshotFile.c_str(), width, height);
    if (saved) {
      std::fprintf(stderr, "stereomatch: snapshot of %zu points saved to %s (%dx%d)\n", frame.count,
                   request.snapshotFile.c_str(), width, height);
    } else {
      std::fprintf(stderr, "stereomatch: snapshot not saved to %s: %s\n", request.snapshotFile.c_str(),
                   saved.reason.c_str());
      if (const std::string hint = base::noDisplayHint("stereomatch"); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
      status = 3;
    }
  }
  if (request.view) {
    const base::Status shown = view::showPointCloud(frame, 1024, 768);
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

}  // namespace

int main(int argc, char **argv) {
  base::prepareProcess();
  CLI::App app{"Reconstructs 3D points from the stripe-code images in ../transV0/"};
  // Every flag straight into its setting.
  ReconstructionOptions options;
  options.threads = 0;  // none asked for: chosen after parsing
  app.add_option("--threads", options.threads,
                 "worker threads (default: $STEREOMATCH_THREADS, else the processors free at the start)")
      ->check(CLI::Range(1, 1024));
  app.add_option_function<std::string>(
         "--search", [&](const std::string &search) { options.indexedSearch = search == "index"; },
         "correspondence search: index (default) or walk")
      ->check(CLI::IsMember({"index", "walk"}));
  scan::addLayoutFlags(app, options.layout);
  app.add_flag("--precise", options.precise,
               "pair each boundary with camera 2's where the epipolar line crosses camera 2's boundary curve, "
               "between the two rows the line passes between (the dense mode: camera 2's u between those rows), "
               "instead of the mark on one whole row");
  bool strict = false;
  app.add_flag("--strict", strict,
               "exit with status 4 when a rotation was skipped (a stripe-code image missing or of the wrong "
               "size, an output file not written)");
  // The dense settings straight into the options, each flag with its
  // setting's range.
  stereomatch::dense::ProjectorCoordinateOptions &coordinates = options.denseOptions.coordinates;
  const auto inRange = [](const stereomatch::dense::DenseSetting &s) { return base::numberFlag(s.what, s.range); };
  CLI::Option *denseFlag =
      app.add_flag("--dense", options.dense, "a point at every coded pixel between two stripe boundaries");
  app.add_option("--max-gap", coordinates.maxGapPx,
                 "with --dense: widest gap in pixels between two boundaries that is filled "
                 "(default 2.5 times the image's median gap)")
      ->check(inRange(stereomatch::dense::kMaxGapSetting))
      ->needs(denseFlag);
  CLI::Option *widthFlag = app.add_option("--max-width-ratio", coordinates.maxWidthRatio,
                 "with --dense: fill a stripe only when its neighbours on the row are at most this many times "
                 "wider or narrower (default 1.3, or no test in an image with its mask image; 0: no test)")
      ->check(inRange(stereomatch::dense::kMaxWidthRatioSetting))
      ->needs(denseFlag);

  app.add_option("--inner-width-ratio", coordinates.maskedInnerWidthRatio,
                 "with --dense and the decoder's mask images: a stripe between two filled neighbours whose width "
                 "and one of theirs differ by more than this factor gets u only near its boundaries (default "
                 "1.2; 0: no test)")
      ->check(inRange(stereomatch::dense::kInnerWidthRatioSetting))
      ->needs(denseFlag);
  app.add_option("--near-boundary", coordinates.nearBoundary,
                 "with --dense: how near its boundaries, in shares of its width, such a stripe gets u "
                 "(default 0.25; 0: only the boundaries)")
      ->check(inRange(stereomatch::dense::kNearBoundarySetting))
      ->needs(denseFlag);
  app.add_option("--end-reach", coordinates.endReach,
                 "with --dense and the decoder's mask images: a row's end stripe whose end boundary has the mask's "
                 "end within this many stripe widths beyond it gets u only near the boundary it shares with the "
                 "next stripe (as --near-boundary; default 1; 0: no such test)")
      ->check(inRange(stereomatch::dense::kEndReachSetting))
      ->needs(denseFlag);
  app.add_flag("--lone-stripes", coordinates.fillLoneStripes,
               "with --dense: also fill a stripe that has no neighbour on its row (a leg, a narrow face)")
      ->needs(denseFlag);
  app.add_option("--outline-reach", coordinates.outlineReach,
                 "with --dense and the decoder's mask images: a stripe the object's outline cuts is filled only "
                 "when the mask ends within this many stripe widths of the last boundary (default 1.5)")
      ->check(inRange(stereomatch::dense::kOutlineReachSetting))
      ->needs(denseFlag);
  app.add_option("--outline-fill", coordinates.outlineFill,
                 "with --dense and the decoder's mask images: how far, in stripe widths from the last boundary, "
                 "such a stripe is filled (default 0.25; 0: not at all)")
      ->check(inRange(stereomatch::dense::kOutlineFillSetting))
      ->needs(denseFlag);
  app.add_option("--round-fit", options.denseOptions.roundSections.toleranceMm,
                 "with --dense and the decoder's mask images: a row of a round part (a leg, a neck) whose "
                 "boundary points lie within this many mm of a circle tangent to its outline gets a point at "
                 "every pixel from that circle (default 1; 0: none)")
      ->check(inRange(stereomatch::dense::kRoundFitSetting))
      ->needs(denseFlag);

  // ---- point-cloud view flags (--view, --snapshot, --size) go here ----
  view::ViewRequest viewRequest;
  view::addViewFlags(app, viewRequest);

  if (const int status = base::parseCommandLine(app, argc, argv, "stereomatch"); status >= 0) return status;

  options.threads = base::chooseThreadCount(options.threads, "STEREOMATCH_THREADS", "stereomatch");
  // A ratio asked for holds in an image with its mask image too.
  if (widthFlag->count() > 0) coordinates.maskedMaxWidthRatio = coordinates.maxWidthRatio;
  // The flags have refused what lies outside the ranges; the settings' own
  // check is the same rule for every other way of making them.
  if (const base::Status usable = options.check(); !usable) {
    std::fprintf(stderr, "stereomatch: %s\n", usable.reason.c_str());
    return 2;
  }
  options.keepCloud = viewRequest.view || !viewRequest.snapshotFile.empty();
  // Every rotation allocates its images, projector coordinates and output
  // text afresh, blocks of one to a few dozen megabytes: kept in the heap
  // and never handed back in between, the next rotation reuses their pages
  // instead of faulting fresh ones in (blocks above 32 MiB, from 4096 x 3072
  // on, are still mapped one by one).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The program's console: messages and problem lines on standard output,
  // progress on standard error after what standard output holds so far.
  base::Reporter console;
  console.message = [](const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  console.progress = [](const std::string &line) {
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
  };
  console.failed = base::consoleFailed;
  const ReconstructionRun run = runReconstruction(options, console);
  const ReconstructionSummary &summary = run.summary;
  const int runStatus = run.end == RunEnd::Completed ? 1 : run.end == RunEnd::BadInput ? 2 : base::kExitConsoleFailed;

  // The view of the run's cloud, from camera 2's centre.
  view::CloudFrame frame;
  frame.points = run.cloud.points.data();
  frame.count = run.cloud.points.size();
  frame.zMin = run.cloud.zMin;
  frame.zMax = run.cloud.zMax;
  const geometry::Vector eye = run.pair.camera2.epipolarPose.centreWorld;
  frame.eye[0] = eye.x;
  frame.eye[1] = eye.y;
  frame.eye[2] = eye.z;
  int status = finishViewRequest(viewRequest, runStatus, frame);

  // A completed run that reconstructed no rotation produced nothing: it does
  // not end with the completed run's status.
  const bool nothing = runStatus == 1 && summary.completed == 0;
  if (nothing) {
    std::fprintf(stderr, "%s\n", nothingReconstructedHint(options.layout).c_str());
    status = base::kExitNothingProduced;
  }
  // The verdict of the run is its last line.
  std::fprintf(stderr, "%s\n", summaryLine(summary).c_str());
  // A calibration failure keeps its own status; otherwise a skipped rotation
  // outranks a failed snapshot.
  if (strict && runStatus != 2 && !nothing && summary.completed < summary.rotations) status = base::kExitIncomplete;
  // A console that can't be written outranks every other verdict.
  if (runStatus == base::kExitConsoleFailed || base::consoleFailed()) status = base::kExitConsoleFailed;
  return status;
}
