// scanreport DIR OUTPUTDIR [--assert]: accuracy of a reconstruction of a
// simulated scan.  The table goes to standard output; missing files and
// missed targets go to standard error.  With --assert the exit status is 1
// when a target is missed.
#include "tools/modelreport.h"
#include "tools/scanreport.h"
#include "tools/calibreport.h"
#include "scan/layout.h"
#include "base/replace_file.h"
#include "base/regular_file.h"

#include <CLI/CLI.hpp>

#include "base/command_line.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

// The ground-truth comparison must succeed before anything else is scored, because the model
// report needs the scene it fills in. Status 2 means refused flags, an unusable scene or a
// --missed file that could not be written, with or without --assert; status 1 needs both --assert
// and a missed target.
int main(int argc, char **argv) {
  std::string scanDir, outputDir;
  bool assertTargets = false;
  tools::ScanTargets targets;
  CLI::App app{"Compares the stripe-code images and correspondence files of a run on a simulated "
               "scan with its ground truth"};
  app.add_option("DIR", scanDir, "scan folder written by scansim (with transV0/ holding the "
                                 "stripe-code images)")->required();
  app.add_option("OUTPUTDIR", outputDir, "folder holding the correspondence files")->required();
  app.add_flag("--assert", assertTargets, "exit with status 1 when a target is missed");
  // Each option is bound to its field, so a flag left out keeps the default set in ScanTargets.
  // Shares are fractions, not percentages: the default 0.97 asks for 97 of 100 marks.
  app.add_option("--min-right-code", targets.minRightCode, "share of marks with the right code");
  app.add_option("--max-subpixel-rms", targets.maxSubpixelRms, "pixels");
  app.add_option("--max-median", targets.maxMedian, "mm");
  app.add_option("--max-p95", targets.maxP95, "mm");
  app.add_option("--max-beyond5", targets.maxBeyond5, "share of points beyond 5 mm");
  app.add_option("--min-points", targets.minPointsPerRotation, "points in every rotation");
  tools::ModelTargets modelTargets;
  bool requireModel = false;
  app.add_flag("--model", requireModel, "with --assert: the model files must be there and meet their targets");
  app.add_option("--max-model-beyond5", modelTargets.maxBeyond5, "share of model points beyond 5 mm");
  app.add_option("--min-kept", modelTargets.minKept, "share of the points the model keeps");
  app.add_option("--max-mesh-median", modelTargets.maxMeshMedian, "mm");
  app.add_option("--max-mesh-p95", modelTargets.maxMeshP95, "mm");
  app.add_option("--min-complete5", modelTargets.minComplete5, "share of the visible surface within 5 mm of the mesh");
  app.add_option("--min-complete2", modelTargets.minComplete2,
                 "share of the visible surface within 2 mm of the mesh (default 0: no target)");
  std::string missedPath;
  app.add_option("--missed", missedPath,
                 "write the samples of the surface both cameras and the projector see that lie farther than 2 mm "
                 "from the mesh to this PLY file (points, object frame)");
  // A negative status means carry on; zero or more ends the program with that status.
  if (const int status = base::parseCommandLine(app, argc, argv, "scanreport"); status >= 0) return status;
  // Any number is a target, but nan or infinity would make its comparison
  // meaningless: refused before anything is read.
  for (const base::Status &usable : {targets.check(), modelTargets.check()})
    if (!usable) {
      std::fprintf(stderr, "scanreport: %s\n", usable.reason.c_str());
      return base::kExitBadFlags;
    }

  tools::ScanReport report;
  bool ok = tools::buildScanReport(scanDir, outputDir, report);
  std::fputs(report.problems.c_str(), stderr);
  // The model report below may append to the same string, so the length already printed is kept
  // and only the new tail is shown at the end.
  const size_t problemsShown = report.problems.size();
  if (!ok) return 2;
  std::fputs(tools::formatScanReport(report).c_str(), stdout);
  const tools::ModelReport model = tools::buildModelReport(scanDir, outputDir, report.scene, report.problems);
  if (model.scored) std::fputs(("\n" + tools::formatModelReport(model, report.distance.points)).c_str(), stdout);
  if (!missedPath.empty()) {
    // A negative sample count stands for no mesh scored. Zero missed samples is no failure: the
    // file is still written, without points.
    const base::Status written = model.sharedSamples >= 0
                                     ? base::replaceFileTexts({{missedPath, tools::samplesPlyBytes(model.sharedMissed)}})
                                     : base::Status::failure("no mesh scored against the shared surface");
    if (!written) {
      std::fprintf(stderr, "scanreport: --missed %s not written: %s\n", missedPath.c_str(), written.reason.c_str());
      // Leaves before the calibration comparison, the legend and the targets, so a run that fails
      // here reports no missed targets.
      return 2;
    }
    std::fprintf(stderr, "scanreport: %zu missed samples written to %s\n", model.sharedMissed.size(), missedPath.c_str());
  }
  // A scan simulated with its calibration photographs keeps the true files
  // in truth/: show how far the calibration the run used is from them.
  const std::string truthDir = scanDir + "/" + scan::kTruthFolder;
  // Opened only to learn whether the true calibration is there; the descriptor is closed at once.
  // Without the file the comparison is skipped silently.
  const int trueCam = base::openRegularFile((truthDir + "/" + scan::calibrationName(1)).c_str());
  if (trueCam >= 0) {
    ::close(trueCam);
    tools::CalibrationErrors errors;
    std::string why;
    if (tools::compareCalibration(scanDir + "/" + scan::kCalibrationFolder, truthDir, errors, why))
      std::fputs(("\n" + tools::formatCalibrationErrors(errors)).c_str(), stdout);
    // Printed whether or not the comparison succeeded, so any message it left is shown next to its
    // table or in place of it.
    std::fputs(why.c_str(), stderr);
  }
  std::fputs(("\n" + tools::scanReportLegend()).c_str(), stdout);
  // With 40 characters shown earlier and 65 now, printing starts at offset 40 and gives the last
  // 25. The min keeps the pointer inside the string should it have become shorter.
  std::fputs(report.problems.c_str() + std::min(report.problems.size(), problemsShown), stderr);
  std::string missed = tools::missedTargets(report, targets);
  // Without --model, an unscored model is not held to its targets, so the success line below can
  // appear for a run that has no model.
  if (model.scored || requireModel) missed += tools::missedModelTargets(model, report.distance.points, modelTargets);
  std::fputs(missed.c_str(), stderr);
  if (missed.empty()) std::fputs("scanreport: all targets met\n", stderr);
  // Missed targets have been listed by now either way; --assert only turns them into a failing
  // status.
  return assertTargets && !missed.empty() ? 1 : 0;
}
