// scansim DIR [options]: renders a complete simulated scan into DIR.
#include "tools/scansim.h"
#include "tools/simcalib.h"

#include <CLI/CLI.hpp>

#include "base/command_line.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

using Eigen::Vector3d;

// Turns the command line into one ScanSettings, hands it to simulateScan and, on request, to
// simulateCalibration, then reports the outcome and elapsed time as one line and an exit status.
// Options write straight into the settings while the parser runs, so the settings are complete
// only once parsing has returned. A flag that is not given leaves the default from ScanSettings.
// The parser mostly checks form and count; ranges such as the crosstalk share are judged later,
// inside simulateScan, before the scan folder is made.
int main(int argc, char **argv) {
  tools::ScanSettings st;
  std::string dir;
  CLI::App app{"Renders a simulated structured-light turntable scan: photographs in DIR/cavalo, "
               "calibration in DIR/transV0, ground truth in DIR/truth"};
  app.add_option("DIR", dir, "output folder")->required();
  app.add_option("--width", st.width, "camera image width (focal length scales with it)");
  app.add_option("--height", st.height, "camera image height");
  // With the default step of 30 degrees 12 rotations fill the turn; 13 would need 390 and are
  // refused.
  app.add_option("--rotations", st.layout.rotations, "number of turntable rotations");
  // Any number, so that a fractional step gets the message that says why it
  // is refused (ScanSettings::check).
  app.add_option_function<double>(
      "--step",
      [&](double stepDeg) {
        st.layout.stepDeg = scan::wholeStepDeg(stepDeg);
        // For 7.5 the floor is 7, so the flag is set; nan differs even from itself and is caught
        // too. 400 is whole and passes here, to be refused by the layout's own range.
        st.fractionalStep = std::floor(stepDeg) != stepDeg;
      },
      "turntable step in whole degrees (rotations x step at most 360)");
  app.add_option("--object", st.layout.object, "object word at the start of every photograph's name (default Cavalo)");
  app.add_option("--stripe-px", st.stripePx, "stripe width in projector pixels");
  app.add_option("--noise", st.noiseSigma, "sensor noise, grey levels (standard deviation)");
  app.add_option("--ambient", st.ambient, "ambient light, share of the projector's light");
  app.add_option("--blur", st.blurSigma, "optical blur, Gaussian sigma in pixels");
  app.add_option("--crosstalk", st.crosstalk, "colour crosstalk share, 0 to 0.5");
  app.add_option("--supersample", st.supersample, "rays per axis at silhouettes and shadows");
  // The same seed gives the same files byte for byte, whatever --threads says.
  app.add_option("--seed", st.seed, "noise seed");
  app.add_option("--mesh", st.meshFile, "a PLY, OBJ or STL mesh as the object (mm), set on the turntable top "
                 "centred on its axis, instead of the built-in horse");
  app.add_option("--mesh-scale", st.meshScale, "scale of the mesh's coordinates to mm (default 1)");
  app.add_option("--albedo", st.material.objectAlbedo, "object reflectance factor (default 1)");
  app.add_option("--pedestal-albedo", st.material.pedestalAlbedo,
                 "reflectance factor of the parts below 50 mm, the pedestal (default 1)");
  app.add_option("--texture", st.material.textureMm, "a printed checker texture of cells this size, mm (0: none)");
  app.add_option("--texture-dark", st.material.textureDark, "reflectance of the texture's dark cells (default 0.35)");
  app.add_option("--black-level", st.blackLevel, "grey levels every pixel holds in the dark (0 to 128)");
  // At --width 320 the default becomes 927.05801 * 320 / 1024, about 289.7 pixels.
  app.add_option("--focal", st.focalPx, "focal length in pixels at width 1024 (scales with --width)");
  app.add_option("--baseline", st.baselineMm, "distance between the cameras, mm (default 400)");
  app.add_option("--aim-z", st.aimZMm, "depth (world z, mm) of the point the cameras aim at: 0 the turntable axis");
  // Three numbers each (the flag refuses another count).
  const auto turnOf = [&](int camera) {
    // The camera index is captured by value because turnOf has returned long before the parser
    // calls this. The copy has no bound of its own: the row holds three numbers, which expected(3)
    // below guarantees.
    return [&st, camera](const std::vector<double> &v) { std::copy(v.begin(), v.end(), st.cameraTurnDeg[camera]); };
  };
  app.add_option_function<std::vector<double>>("--camera1-turn", turnOf(0),
                                               "extra roll,pitch,yaw of camera 1 in degrees")
      ->delimiter(',')
      ->expected(3);
  app.add_option_function<std::vector<double>>("--camera2-turn", turnOf(1),
                                               "extra roll,pitch,yaw of camera 2 in degrees")
      ->delimiter(',')
      ->expected(3);
  app.add_option_function<std::vector<double>>(
         "--projector-shift", [&](const std::vector<double> &v) { st.projectorShiftMm = Vector3d(v[0], v[1], v[2]); },
         "the projector moved by x,y,z mm")
      ->delimiter(',')
      ->expected(3);
  app.add_option_function<std::string>(
         "--lens",
         [&](const std::string &text) {
           // The list arrives as one string, so that exactly two or five values can be accepted.
           // Throwing here makes a bad list a parse error, before anything is rendered.
           if (!tools::parseLensCoefficients(text, st.lens))
             throw CLI::ValidationError("--lens", "needs k1,k2 or k1,k2,p1,p2,k3: numbers of magnitude at most 10");
         },
         "both cameras' lens distortion k1,k2[,p1,p2,k3] (OpenCV's model); the true lens1.txt, lens2.txt go "
         "into DIR/transV0 and DIR/truth")
      ->type_name("K1,K2[,P1,P2,K3]");
  app.add_option("--threads", st.threads, "worker threads (0: automatic, up to 6 as processors are free)");
  bool calibration = false;
  app.add_flag("--calibration", calibration,
               "also render chessboard photographs for scancalib into DIR/calib (true files in DIR/truth)");
  int boardPoses = tools::kDefaultBoardPoses;
  app.add_option("--board-poses", boardPoses,
                 "with --calibration: hand-held board poses both cameras photograph (default 15; a free principal "
                 "point wants about 40)")
      ->check(CLI::Range(1, tools::kMaxSharedBoardPoses));
  // A negative status means carry on; anything else is the exit status, such as 2 for a wrong
  // count of numbers.
  if (const int status = base::parseCommandLine(app, argc, argv, "scansim"); status >= 0) return status;
  // All of the simulator's lines, its problems and its progress, go to
  // standard error.
  base::Reporter console;
  // fputs adds no newline, so each line has to bring its own.
  console.message = console.progress = [](const std::string &line) { std::fputs(line.c_str(), stderr); };
  auto start = std::chrono::steady_clock::now();
  bool ok = tools::simulateScan(dir, st, console);
  // Boards are rendered only after a successful scan, and their result replaces ok: a failure here
  // also ends in status 1, with the scan's files already written.
  if (ok && calibration) ok = tools::simulateCalibration(dir, st, console, boardPoses);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "scansim: %s in %.1f s\n", ok ? "scan written" : "scan FAILED", seconds);
  return ok ? 0 : 1;
}
