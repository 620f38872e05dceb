// makepattern OUT.bmp [options]: one projector image of the BCSL stripe
// patterns as a 24-bit BMP.
#include "image/image.h"
#include "tools/patterns.h"

#include <CLI/CLI.hpp>

#include "base/command_line.h"

#include <cstdio>

// Parses the options, has them checked, draws the pattern in memory and then saves it. It returns
// 0 for a written file, 2 for options that check() refuses and 1 when there is no image or it
// can't be saved; the parser can also end the run with its own status.
int main(int argc, char **argv) {
  std::string out;
  tools::PatternOptions options;
  CLI::App app{"Writes a projector stripe pattern; by default the whole sequence is centred "
               "with the widest stripes that fit"};
  app.add_option("OUT", out, "output BMP file")->required();
  app.add_option("--colors,-b", options.b, "number of colours: 3, 4 or 6");
  app.add_option("--pattern", options.pattern, "pattern 1 or 2");
  app.add_flag("--horizontal", options.horizontal, "horizontal stripes (default vertical)");
  app.add_flag("--negative", options.negative, "the negative (255 - value) of the pattern");
  app.add_option("--width", options.width, "projector width in pixels");
  app.add_option("--height", options.height, "projector height in pixels");
  app.add_option("--stripe-px", options.stripePx, "stripe width in pixels (default: fitted)");
  app.add_option("--first", options.first, "first pixel of stripe 0 (default: centred)");
  // A negative status means carry on; zero or more is the exit code to end with.
  if (const int status = base::parseCommandLine(app, argc, argv, "makepattern"); status >= 0) return status;
  if (const base::Status usable = options.check(); !usable) {
    std::fprintf(stderr, "makepattern: %s\n", usable.reason.c_str());
    return 2;
  }
  std::vector<unsigned char> image =
      tools::makePattern(options.layout(), options.pattern, options.negative, options.width, options.height);
  // The empty test comes first so that saveImage is not called without pixels. Mind the order:
  // saveImage takes height before width, makePattern width before height.
  if (image.empty() || !saveImage(out.c_str(), image.data(), options.height, options.width)) {
    std::fprintf(stderr, "makepattern: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
