// stripescan: the whole job of the scanner in one program.
//   stripescan init DIR    a scan folder for a real rig (projector images, chessboard, CAPTURE.md)
//   stripescan run DIR     calibrate, decode, reconstruct and merge the photographs found there
//   stripescan view PATH   draw existing points or a model
//   stripescan demo [DIR]  the simulated demo (scripts/demo.sh)
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/command_line.h"
#include "base/display_hint.h"
#include "stripescan/init_folder.h"
#include "scan/layout.h"
#include "scan/layout_flags.h"
#include "model/finish_flags.h"
#include "model/model_view.h"
#include "stripescan/run_scan.h"
#include "base/standard_streams.h"
#include "stripescan/view_files.h"

namespace {

// Where this program lies: the other programs are found from there.
std::string programDir() {
  const std::string dir = base::programDirectory();
  // An unknown directory becomes the current one. Left empty, the "/.." that demo() appends would
  // point at the file system's root.
  return dir.empty() ? "." : dir;
}

// A validator answers with an empty string to accept and with the message to refuse. `what` is
// kept as a bare pointer, so it must outlive the parsing; the callers pass string literals.
CLI::Validator sizeCheck(const char *what) {
  return CLI::Validator(
      [what](std::string &text) {
        // The parsed numbers are dropped here. Whoever uses the text parses it again and can rely
        // on its being well formed.
        int w, h;
        return model::parseSheetSize(text, &w, &h) ? std::string() : std::string("expected ") + what + ", got " + text;
      },
      "WxH");
}

// Views and snapshots: "stripescan view", status 0 when drawn or shown.
const int kViewFailed = 3;

// An empty `snapshot` opens a window, any other value saves a sheet to that path; `sizeText`
// matters only for the sheet. Messages go to standard error.
int view(const std::string &path, const std::string &snapshot, const std::string &sizeText, bool points) {
  const base::Result<app::ViewedModel> read = app::readViewedModel(path);
  if (!read) {
    std::fprintf(stderr, "stripescan: nothing to view: %s\n", read.reason().c_str());
    return kViewFailed;
  }
  const app::ViewedModel &m = read.value;
  // A problem noted while reading is only a warning: whatever was read is still drawn.
  if (!m.problem.empty()) std::fprintf(stderr, "stripescan: %s\n", m.problem.c_str());
  // A null mesh asks for the points alone, either because the user wants them or because there are
  // no triangles.
  const model::ModelMesh *mesh = points || m.mesh.triangles.empty() ? nullptr : &m.mesh;
  std::fprintf(stderr, "stripescan: %s: %zu points, %zu triangles\n", m.what.c_str(), m.cloud.points.size(),
               m.mesh.triangles.size());
  base::Status done = base::Status::success();
  if (!snapshot.empty()) {
    int width = 0, height = 0;
    // The result can be ignored: the text is either the default 1600x1200 or has passed sizeCheck.
    model::parseSheetSize(sizeText, &width, &height);
    done = model::saveModelSheet(m.cloud, mesh, snapshot, width, height);
    if (done) std::fprintf(stderr, "stripescan: sheet saved to %s (%dx%d)\n", snapshot.c_str(), width, height);
  } else {
    done = model::showModel(m.cloud, mesh);
  }
  if (!done) {
    // The joined string is a temporary that lives until the end of this whole call, so its c_str()
    // stays valid while fprintf reads it.
    std::fprintf(stderr, "stripescan: %s: %s\n", snapshot.empty() ? "no view" : ("sheet not saved to " + snapshot).c_str(),
                 done.reason.c_str());
    if (const std::string hint = base::noDisplayHint("stripescan"); !hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
    return kViewFailed;
  }
  return 0;
}

// Returns only when the script can't be started. Otherwise the script takes over this process, and
// its exit status becomes the program's. A BUILD_DIR already in the environment wins, because
// setenv is told not to overwrite.
int demo(const std::string &dir) {
  const std::string script = std::string(STRIPESCAN_SOURCE_DIR) + "/scripts/demo.sh";
  if (access(script.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "stripescan: the demo needs the project's source tree: %s is not there\n", script.c_str());
    return 1;
  }
  // The demo builds and runs the tree this program belongs to.
  setenv("BUILD_DIR", (programDir() + "/..").c_str(), 0);
  // execv wants an array of non-const pointers closed by a null one. With no folder given the
  // script gets no argument and picks its own default.
  std::vector<char *> argv = {const_cast<char *>(script.c_str())};
  if (!dir.empty()) argv.push_back(const_cast<char *>(dir.c_str()));
  argv.push_back(nullptr);
  // Flushes every open output stream, since text still buffered would be lost when the process
  // image is replaced.
  std::fflush(nullptr);
  // Reaching the next line means the start failed, so errno still holds the reason that perror
  // prints.
  execv(script.c_str(), argv.data());
  std::perror("stripescan: cannot run the demo");
  return 1;
}

}  // namespace

// Flags are bound to local settings first, then parsed, then checked, and only after that does one
// subcommand run. The callbacks hold references to these locals, so parsing must happen while they
// are in scope.
int main(int argc, char **argv) {
  base::prepareProcess();
  CLI::App app{"The structured-light scanner's whole job: a scan folder for a real rig (init), the model from its "
               "photographs (run), existing points or models drawn (view), the simulated demo (demo)."};
  // Exactly one subcommand must be given, which is what lets the end of main treat "none of the
  // others" as demo.
  app.require_subcommand(1);

  CLI::App *init = app.add_subcommand("init", "make a scan folder: layout, projector images, printable "
                                              "chessboard (PNG, PDF), board.txt, CAPTURE.md");
  // Every flag straight into its setting.
  std::string initDir;
  // The struct's initial values are the defaults: a flag not given leaves its field alone.
  app::InitOptions initOptions;
  init->add_option("DIR", initDir, "the scan folder to make (existing files in it are kept)")->required();
  scan::addLayoutFlags(*init, initOptions.layout);
  init->add_option_function<std::string>(
          "--projector",
          [&](const std::string &text) {
            // The check attached below runs before this callback, so the text is known to parse
            // and both numbers get set.
            model::parseSheetSize(text, &initOptions.projectorWidth, &initOptions.projectorHeight);
          },
          "projector size WxH in pixels (default 1024x768)")
      ->check(sizeCheck("WxH, two integers 2..16384"));
  init->add_option("--square", initOptions.board.squareMm, "chessboard square in mm (default 25: an A4 page)")
      ->check(CLI::Range(app::kSquareRangeMm.low, app::kSquareRangeMm.high));

  CLI::App *run = app.add_subcommand("run", "check the folder, calibrate (when needed), decode, reconstruct, merge");
  std::string runDir;
  app::RunOptions runOptions;
  run->add_option("DIR", runDir, "the scan folder (as stripescan init makes it)")->required();
  run->add_option("--object", runOptions.object, "the object word of the photographs to use (default: the only one)");
  run->add_flag("--dense", runOptions.dense, "a point at every coded pixel, not only at the stripe boundaries");
  run->add_flag("--precise", runOptions.precise, "the decoder's precise sub-pixel boundaries (slower)");
  run->add_option("--threads", runOptions.threads, "worker threads of every stage (default: each program's)")
      ->check(CLI::Range(1, 1024));
  model::addFinishFlags(*run, runOptions.finish, runOptions.exportPath);

  CLI::App *viewer = app.add_subcommand("view", "draw existing points or a model; nothing is computed");
  std::string viewPath, snapshot, sizeText = "1600x1200";
  bool pointsOnly = false;
  viewer->add_option("PATH", viewPath, "a PLY file of points or a mesh, or a scan folder (its model)")->required();
  // Kept so that --size can demand it: a sheet size without a snapshot is refused.
  CLI::Option *snapshotFlag =
      viewer->add_option("--snapshot", snapshot, "save a 2x2 sheet (front, right, back, above) as PNG instead");
  viewer->add_option("--size", sizeText, "sheet size WxH in pixels (default 1600x1200)")
      ->needs(snapshotFlag)
      ->check(sizeCheck("WxH, two integers 2..16384"));
  viewer->add_flag("--points", pointsOnly, "draw the points even where there is a mesh");

  CLI::App *demoCommand = app.add_subcommand("demo", "the simulated demo: scripts/demo.sh [DIR]");
  std::string demoDir;
  demoCommand->add_option("DIR", demoDir, "the demo's scan folder (default ./work/scan)");

  // Zero or more is an exit status to end with at once; a negative value means the program should
  // go on.
  if (const int status = base::parseCommandLine(app, argc, argv, "stripescan", base::kExitBadFlags); status >= 0)
    return status;
  // The flags have refused what lies outside the ranges; the options' own
  // checks are the same rules for every other way of making them.
  const base::Status usable = *init ? initOptions.check() : *run ? runOptions.check() : base::Status::success();
  // Only init and run have options to check; view and demo arrive here with a success.
  if (!usable) {
    std::fprintf(stderr, "stripescan: %s\n", usable.reason.c_str());
    return base::kExitBadFlags;
  }

  if (*init) {
    std::vector<std::string> written, kept;
    const base::Status made = app::initScanFolder(initDir, initOptions, &written, &kept);
    // Both lists are printed before the outcome is looked at, so that a run that stopped halfway
    // still shows which files it dealt with.
    for (const std::string &name : written) std::printf("wrote %s/%s\n", initDir.c_str(), name.c_str());
    for (const std::string &name : kept) std::printf("kept %s/%s (already there)\n", initDir.c_str(), name.c_str());
    if (!made) {
      std::fprintf(stderr, "stripescan: init: %s\n", made.reason.c_str());
      return 1;
    }
    std::fprintf(stderr, "stripescan: %s is ready: read %s/%s, then photograph and run stripescan run %s\n",
                 initDir.c_str(), initDir.c_str(), app::kCaptureGuideName, initDir.c_str());
    return 0;
  }
  if (*run) {
    // The run's summary on standard output, its stages' lines on standard error.
    base::Reporter console;
    // Written as raw bytes with their length, never as a format, so a percent sign in a folder
    // name does no harm. Neither callback adds a newline; the text must bring its own.
    console.message = [](const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); };
    console.progress = [](const std::string &line) { std::fputs(line.c_str(), stderr); };
    // Exit statuses: 0 the model written, one for each stage that can fail.
    switch (app::runScan(runDir, runOptions, programDir(), console)) {
      // Each failed stage has its own status from 10 to 15, apart from the 1 of a failed init or
      // demo start and the 3 of a failed view, so a calling script can tell where the work
      // stopped.
      case app::RunEnd::ModelWritten:
        std::fflush(stdout);
        return 0;
      case app::RunEnd::FolderNotReady:
        return 10;
      case app::RunEnd::CalibrationFailed:
        return 11;
      case app::RunEnd::DecodingFailed:
        return 12;
      case app::RunEnd::ReconstructionFailed:
        return 13;
      case app::RunEnd::MergeFailed:
        return 14;
      case app::RunEnd::ProgramMissing:
        return 15;
    }
  }
  // init and run have returned by now, so whatever isn't view must be demo.
  if (*viewer) return view(viewPath, snapshot, sizeText, pointsOnly);
  return demo(demoDir);
}
