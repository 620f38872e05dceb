/*
 * Turns a colour stripe sequence into projector images. A StripeLayout gives the sequence, the
 * axis, the stripe width and where stripe 0 starts; fittedLayout derives one from the image size,
 * and PatternOptions::layout applies overrides to it. makePattern then asks stripeColor for the
 * colour of each pixel, while stripeCoordinate and stripeAt map a position back to its stripe.
 */
#include "tools/patterns.h"

#include "stripecode/sequences.h"

#include <cmath>
#include <cstdio>

using stripecode::BcslColor;
using stripecode::bcslPalette;
using stripecode::bcslSequence;
using stripecode::BcslStripe;

namespace tools {

int stripeCount(int b) { return int(bcslSequence(b).size()); }

Rgb8 stripeColor(int b, int k, int pattern, bool negative) {
  const std::vector<BcslStripe> &seq = bcslSequence(b);
  const std::vector<BcslColor> &palette = bcslPalette(b);
  Rgb8 c;
  if (k < 0 || k >= int(seq.size()) || (pattern != 1 && pattern != 2)) return c;
  int index = pattern == 1 ? seq[k].color1 : seq[k].color2;
  // Colour numbers in the sequence count from 1, hence the index - 1 below.
  if (index < 1 || index > int(palette.size())) return c;
  const BcslColor &p = palette[index - 1];
  c.r = p.r;
  c.g = p.g;
  c.b = p.b;
  if (negative) {
    c.r = 255 - c.r;
    c.g = 255 - c.g;
    c.b = 255 - c.b;
  }
  return c;
}

// The 0.5 takes the pixel's centre: with first 10 and width 4, pixel 10 gives 0.125 and pixel 13
// gives 0.875.
double stripeCoordinate(const StripeLayout &layout, double pos) {
  return (pos + 0.5 - layout.first) / layout.width;
}

int stripeAt(const StripeLayout &layout, double pos) {
  return int(std::floor(stripeCoordinate(layout, pos)));
}

std::vector<unsigned char> makePattern(const StripeLayout &layout, int pattern, bool negative,
                                       int width, int height) {
  std::vector<unsigned char> image;
  if (stripeCount(layout.b) == 0 || (pattern != 1 && pattern != 2) || width <= 0 ||
      height <= 0 || layout.width < 1)
    return image;
  image.assign(size_t(width) * height * 3, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int pos = layout.vertical ? x : y;
      // Integer division rounds toward zero, so without the test the pixels just before first
      // would be painted as stripe 0.
      int k = (pos - layout.first) >= 0 ? (pos - layout.first) / layout.width : -1;
      Rgb8 c = stripeColor(layout.b, k, pattern, negative);
      unsigned char *px = &image[(size_t(y) * width + x) * 3];
      px[0] = c.r;
      px[1] = c.g;
      px[2] = c.b;
    }
  return image;
}

StripeLayout fittedLayout(int b, bool vertical, int width, int height) {
  StripeLayout layout;
  layout.b = b;
  layout.vertical = vertical;
  int count = stripeCount(b);
  int extent = vertical ? width : height;
  layout.width = count > 0 ? extent / count : 0;
  // Splits the leftover pixels between both ends: 100 stripes in 1024 pixels are 10 wide and start
  // at 12.
  layout.first = (extent - layout.width * count) / 2;
  return layout;
}

StripeLayout PatternOptions::layout() const {
  StripeLayout layout = fittedLayout(b, !horizontal, width, height);
  if (stripePx > 0) {
    layout.width = stripePx;
    const int extent = horizontal ? height : width;
    // Negative when the stripes overrun the image, which then cuts both ends.
    layout.first = (extent - stripePx * stripeCount(b)) / 2;
  }
  if (first >= 0) layout.first = first;
  return layout;
}

base::Status PatternOptions::check() const {
  if (stripeCount(b) == 0 || (pattern != 1 && pattern != 2) || width < 1 || height < 1 || width > 16384 ||
      height > 16384)
    return base::Status::failure("bad colours, pattern or size");
  // Reached when stripes outnumber pixels and stripePx sets no width.
  if (layout().width < 1) {
    char why[80];
    std::snprintf(why, sizeof why, "%d stripes do not fit in %d pixels", stripeCount(b), horizontal ? height : width);
    return base::Status::failure(why);
  }
  return base::Status::success();
}

}  // namespace tools
