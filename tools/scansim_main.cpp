// scansim DIR [options]: renders a complete simulated scan into DIR.
#include "scansim.h"
#include "simcalib.h"

#include <CLI/CLI.hpp>

#include "command_line.h"

#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
  ScanSettings st;
  std::string dir;
  CLI::App app{"Renders a simulated structured-light turntable scan: photographs in DIR/cavalo, "
               "calibration in DIR/transV0, ground truth in DIR/truth"};
  app.add_option("DIR", dir, "output folder")->required();
  app.add_option("--width", st.width, "camera image width (focal length scales with it)");
  app.add_option("--height", st.height, "camera image height");
  app.add_option("--rotations", st.rotations, "number of turntable rotations");
  app.add_option("--step", st.stepDeg, "turntable step in whole degrees (rotations x step at most 360)");
  app.add_option("--object", st.object, "object word at the start of every photograph's name (default Cavalo)");
  app.add_option("--stripe-px", st.stripePx, "stripe width in projector pixels");
  app.add_option("--noise", st.noiseSigma, "sensor noise, grey levels (standard deviation)");
  app.add_option("--ambient", st.ambient, "ambient light, share of the projector's light");
  app.add_option("--blur", st.blurSigma, "optical blur, Gaussian sigma in pixels");
  app.add_option("--crosstalk", st.crosstalk, "colour crosstalk share, 0 to 0.5");
  app.add_option("--supersample", st.supersample, "rays per axis at silhouettes and shadows");
  app.add_option("--seed", st.seed, "noise seed");
  app.add_option("--threads", st.threads, "worker threads (0: automatic)");
  bool calibration = false;
  app.add_flag("--calibration", calibration,
               "also render chessboard photographs for scancalib into DIR/calib (true files in DIR/truth)");
  if (const int status = base::parseCommandLine(app, argc, argv, "scansim"); status >= 0) return status;
  auto start = std::chrono::steady_clock::now();
  bool ok = simulateScan(dir, st);
  if (ok && calibration) ok = simulateCalibration(dir, st);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "scansim: %s in %.1f s\n", ok ? "scan written" : "scan FAILED", seconds);
  return ok ? 0 : 1;
}
