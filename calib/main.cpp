// scancalib CALIB_DIR OUT_DIR: calibrates the rig from chessboard photographs.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "base/command_line.h"
#include "calib/scancalib.h"
#include "base/number_flag.h"
#include "base/standard_streams.h"
#include "base/strformat.h"
#include "base/thread_count.h"

int main(int argc, char **argv) {
  base::prepareProcess();
  CLI::App app{"Calibrates both cameras and the turntable from the chessboard photographs in CALIB_DIR "
               "(\"Board Camera C Pose PP.bmp\", \"Turntable Camera C Rotacao AAA.bmp\", board.txt) and writes "
               "cam1.txt, cam2.txt, turntable.txt, lens1.txt and lens2.txt into OUT_DIR."};
  std::string photoDir, outDir;
  app.add_option("CALIB_DIR", photoDir, "folder of the calibration photographs")->required();
  app.add_option("OUT_DIR", outDir, "folder for cam1.txt, cam2.txt, turntable.txt, lens1.txt, lens2.txt")->required();
  // Every flag straight into its setting, each number with its setting's range.
  calib::CalibrationOptions options;
  const auto inRange = [](const base::NumberSetting &s) { return base::numberFlag(s.what, s.range); };
  app.add_option("--max-rms", options.maxRmsPx, "reprojection RMS limit of every fit, pixels (default 1)")
      ->check(inRange(calib::kMaxRmsSetting));
  app.add_option("--baseline", options.statedBaselineMm,
                 "the distance between the two cameras' centres as measured, mm: the calibration is refused when "
                 "its baseline is more than 3 % off (a wrong square size in board.txt)")
      ->check(inRange(calib::kBaselineSetting));
  std::vector<std::string> lensModels;
  for (calib::LensModel m : calib::kLensModels)
    lensModels.push_back(calib::lensModelName(m));
  app.add_option_function<std::string>(
         "--lens-model",
         [&](const std::string &name) {
           for (calib::LensModel m : calib::kLensModels)
             if (name == calib::lensModelName(m)) options.lensModel = m;
         },
         "the lens coefficients fitted with each camera: none, k1, k1k2 (the default), k1k2k3, k1k2p1p2 or "
         "k1k2p1p2k3 (radial k1 k2 k3, tangential p1 p2)")
      ->check(CLI::IsMember(lensModels));
  app.add_flag("--free-principal-point", options.freePrincipalPoint,
               "fit the lens's principal point too (default: the image centre)");
  if (const int status = base::parseCommandLine(app, argc, argv, "scancalib"); status >= 0) return status;
  // The flags have refused what lies outside the ranges; the settings' own
  // check is the same rule for every other way of making them.
  if (const base::Status usable = options.check(); !usable) {
    std::fprintf(stderr, "scancalib: %s\n", usable.reason.c_str());
    return base::kExitBadFlags;
  }
  // The program's console: the calibration's lines on standard output,
  // progress on standard error.
  base::Reporter console;
  console.message = [](const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  console.progress = [](const std::string &line) { std::fputs(line.c_str(), stderr); };
  console.failed = base::consoleFailed;
  // OpenCV's pool would otherwise take a thread for every processor of the
  // machine, busy or not.
  const int threads = calib::useThreads(base::chooseThreadCount(0, "SCANCALIB_THREADS", "scancalib"));
  console.progress(base::strformat("scancalib: %d thread%s\n", threads, threads == 1 ? "" : "s"));
  const calib::CalibrationEnd end = calib::runScancalib(photoDir, outDir, options, console);
  // Exit statuses: 0 written, 2 unusable input, 1 a file not written.
  const int status = end == calib::CalibrationEnd::Written      ? 0
                     : end == calib::CalibrationEnd::BadInput   ? 2
                     : end == calib::CalibrationEnd::NotWritten ? 1
                                                                : base::kExitConsoleFailed;
  // A console that can't be written outranks every other verdict.
  return base::consoleFailed() ? base::kExitConsoleFailed : status;
}
