// Projector stripe patterns of the BCSL code, from the same sequences the
// decoder's tables are built from.
//
// A pattern image has `count` = n + 1 stripes of equal width (in projector
// pixels) side by side, starting at projector pixel `first`: stripe k covers
// the pixels first + k * width .. first + (k + 1) * width - 1 along the
// stripe direction's axis (columns for vertical stripes; buffer rows, row 0 at
// the bottom, for horizontal stripes).  Stripe index grows with that axis.
// The negative of a pattern is 255 minus the value in every channel inside the
// stripe field; outside the field the projector is black in all four images.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace tools {

struct StripeLayout {
  int b = 3;             // number of colours: 3, 4 or 6
  bool vertical = true;  // vertical stripes (index along columns) or horizontal
  int first = 0;         // first projector pixel of stripe 0
  int width = 1;         // stripe width in projector pixels, at least 1
};

struct Rgb8 {
  unsigned char r = 0, g = 0, b = 0;
};

// Number of stripes of the b-colour sequence (37, 145, 901), 0 for another b.
int stripeCount(int b);
// Colour of stripe k (0-based) in pattern 1 or 2, positive or negative.
// Black for k outside 0 .. stripeCount(b) - 1, for a pattern other than 1, 2
// and for an unsupported b.
Rgb8 stripeColor(int b, int k, int pattern, bool negative);
// Stripe index at projector pixel coordinate `pos` along the layout's axis
// (pixel centres at integers, so stripe k covers [first + k*width - 0.5,
// first + (k+1)*width - 0.5)); may lie outside the sequence.
int stripeAt(const StripeLayout &layout, double pos);
// Continuous stripe coordinate: stripe k occupies [k, k + 1).
double stripeCoordinate(const StripeLayout &layout, double pos);

// The projector image of a pattern as an ImageBuffer (RGB, row 0 at the
// bottom) of width * height * 3 bytes.  Empty for a bad b, pattern or size.
std::vector<unsigned char> makePattern(const StripeLayout &layout, int pattern, bool negative,
                                       int width, int height);
// The layout that centres the whole sequence in a projector of the given size,
// with the widest integer stripe that fits; width 0 when nothing fits.
StripeLayout fittedLayout(int b, bool vertical, int width, int height);

// One projector image to draw (makepattern's settings): the sequence, which
// of its images, the projector's size and, when given, the stripes' width and
// place.
struct PatternOptions {
  int b = 3;             // number of colours: 3, 4 or 6
  int pattern = 1;       // pattern 1 or 2
  bool horizontal = false;
  bool negative = false;
  int width = 1024, height = 768;  // projector pixels
  int stripePx = 0;      // stripe width; 0 (or less): the widest that fits
  int first = -1;        // first pixel of stripe 0; negative: centred

  // The fitted layout (fittedLayout), with stripePx's width centred and then
  // first's place when they are given.
  StripeLayout layout() const;
  // Whether the image can be drawn: 3, 4 or 6 colours, pattern 1 or 2, 1 to
  // 16384 pixels each way ("bad colours, pattern or size"), and a layout with
  // stripes of at least a pixel ("N stripes do not fit in P pixels").
  base::Status check() const;
};

}  // namespace tools
