// stripecode: decodes the 48 stripe photograph sets of a scan in ../cavalo/
// into stripe-code images in the working directory.
#include <cstdio>

#include <malloc.h>

#include <CLI/CLI.hpp>

#include "base/command_line.h"
#include "stripecode/decoder_driver.h"
#include "scan/layout_flags.h"
#include "base/standard_streams.h"

using stripecode::DecoderOptions;
using stripecode::DecoderSummary;
using stripecode::defaultThreadCount;
using stripecode::LensSetup;
using stripecode::loadLenses;
using stripecode::MaskRule;
using stripecode::runDecoder;
using stripecode::Undistortion;

int main(int argc, char **argv) {
  base::prepareProcess();
  CLI::App app{"Decodes the stripe photographs in ../cavalo/ into stripe-code images (BMP) in the working directory."};
  int threads = 0;
  app.add_option("--threads", threads,
                 "Worker threads (default: STRIPECODE_THREADS, else the processors free at the start); "
                 "the output does not depend on it")
      ->check(CLI::Range(1, 1024));
  scan::ScanLayout layout;
  scan::addLayoutFlags(app, layout);
  DecoderOptions options;
  // Each flag straight into its setting.
  app.add_option_function<std::string>(
         "--mask",
         [&](const std::string &rule) { options.mask = rule == "contrast" ? MaskRule::Contrast : MaskRule::Negative; },
         "usable pixels: negative (Negativo 1 not black, the default) or contrast (Positivo 1 and "
         "Negativo 1 differ clearly; for noisy or lit photographs)")
      ->check(CLI::IsMember({"negative", "contrast"}));
  app.add_option("--min-contrast", options.minContrast,
                 "with --mask contrast: the least channel difference of a usable pixel, 1..255 "
                 "(default: found from each set's photographs)")
      ->check(CLI::Range(1, 255));
  app.add_flag("--mask-images", options.maskImages,
               "also write each set's mask of usable pixels beside its stripe-code image "
               "(\"... Vertical Mask.bmp\", white = usable), for stereomatch --dense");
  app.add_option_function<std::string>(
         "--subpixel",
         [&](const std::string &how) {
           options.subpixel = how == "precise" ? DecoderOptions::Subpixel::Precise : DecoderOptions::Subpixel::Plain;
         },
         "how each boundary is placed between pixels: plain (Positivo 1 against Negativo 1 at the two "
         "pixels around it, the default) or precise (both pattern pairs, Negativo 2 read too, every "
         "colour channel weighted by its contrast, over a few pixels each side)")
      ->check(CLI::IsMember({"plain", "precise"}));
  bool strict = false;
  app.add_flag("--strict", strict,
               "exit with status 4 when a set was skipped (no stripe-code image written) or a mask image asked "
               "for was not written");
  // The flags refuse what lies outside their ranges; the options' own check
  // adds the rules between flags, for the usual bad-flag path.
  const int parsed = base::parseCommandLine(app, argc, argv, "stripecode", 2, [&] {
    if (const base::Status usable = options.check(); !usable) throw CLI::ValidationError(usable.reason);
  });
  if (parsed >= 0) return parsed;
  if (threads == 0) threads = defaultThreadCount();
  // Each worker keeps its picture buffers from set to set (SetWorkspace), so
  // they are mapped once a worker: blocks of a megabyte and more come
  // straight from the system and go back at the end; everything smaller (the
  // file scratch blocks, names, messages) stays in the heap, which is never
  // handed back in between.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Lens files beside the calibration (this folder): undo them in every photograph.
  LensSetup lenses;
  if (const base::Status lensOk = loadLenses(&lenses, threads); !lensOk) {
    std::printf("Lens not usable: %s; nothing decoded\n", lensOk.reason.c_str());
    return 2;
  }
  if (lenses.any()) {
    options.lenses = &lenses;
    std::string which;
    for (const Undistortion &u : lenses.camera)
      if (u.active) which += (which.empty() ? "" : " and ") + u.lensName;
    std::fprintf(stderr, "stripecode: lens applied: the photographs are undistorted with %s\n", which.c_str());
  }
  // The program's console: each set's messages on standard output, the
  // progress lines on standard error.
  base::Reporter console;
  console.message = [](const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  console.progress = [](const std::string &line) { std::fputs(line.c_str(), stderr); };
  console.failed = base::consoleFailed;
  const stripecode::DecoderRun run = runDecoder(threads, layout, options, console);
  const DecoderSummary &summary = run.summary;
  int status = run.end == stripecode::DecoderEnd::ConsoleFailed ? base::kExitConsoleFailed : 0;
  if (run.end == stripecode::DecoderEnd::NothingDecoded) {
    std::fprintf(stderr, "%s\n", stripecode::nothingDecodedHint(layout).c_str());
    status = base::kExitNothingProduced;
  }
  // The verdict of the run is its last line.
  std::fprintf(stderr, "%s\n", stripecode::summaryLine(summary).c_str());
  if (base::consoleFailed()) return base::kExitConsoleFailed;
  if (status == 0 && strict && (summary.decoded < summary.sets || summary.masksFailed > 0))
    return base::kExitIncomplete;
  return status;
}
