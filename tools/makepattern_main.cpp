// makepattern OUT.bmp [options]: one projector image of the BCSL stripe
// patterns as a 24-bit BMP.
#include "image/image.h"
#include "tools/patterns.h"

#include <CLI/CLI.hpp>

#include "base/command_line.h"

#include <cstdio>

int main(int argc, char **argv) {
  std::string out;
  int b = 3, pattern = 1, width = 1024, height = 768, stripePx = 0, first = -1;
  bool horizontal = false, negative = false;
  CLI::App app{"Writes a projector stripe pattern; by default the whole sequence is centred "
               "with the widest stripes that fit"};
  app.add_option("OUT", out, "output BMP file")->required();
  app.add_option("--colors,-b", b, "number of colours: 3, 4 or 6");
  app.add_option("--pattern", pattern, "pattern 1 or 2");
  app.add_flag("--horizontal", horizontal, "horizontal stripes (default vertical)");
  app.add_flag("--negative", negative, "the negative (255 - value) of the pattern");
  app.add_option("--width", width, "projector width in pixels");
  app.add_option("--height", height, "projector height in pixels");
  app.add_option("--stripe-px", stripePx, "stripe width in pixels (default: fitted)");
  app.add_option("--first", first, "first pixel of stripe 0 (default: centred)");
  if (const int status = base::parseCommandLine(app, argc, argv, "makepattern"); status >= 0) return status;
  if (tools::stripeCount(b) == 0 || (pattern != 1 && pattern != 2) || width < 1 || height < 1 ||
      width > 16384 || height > 16384) {
    std::fprintf(stderr, "makepattern: bad colours, pattern or size\n");
    return 2;
  }
  tools::StripeLayout layout = tools::fittedLayout(b, !horizontal, width, height);
  if (stripePx > 0) {
    layout.width = stripePx;
    int extent = horizontal ? height : width;
    layout.first = (extent - stripePx * tools::stripeCount(b)) / 2;
  }
  if (first >= 0) layout.first = first;
  if (layout.width < 1) {
    std::fprintf(stderr, "makepattern: %d stripes do not fit in %d pixels\n", tools::stripeCount(b),
                 horizontal ? height : width);
    return 2;
  }
  std::vector<unsigned char> image = tools::makePattern(layout, pattern, negative, width, height);
  if (image.empty() || !saveImage(out.c_str(), image.data(), height, width)) {
    std::fprintf(stderr, "makepattern: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
