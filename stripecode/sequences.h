// The projected BCSL stripe sequences and colour palettes.
//
// A sequence for b colours has n = (b * (b - 1))^2 boundaries between n + 1
// stripes.  Each stripe has a colour index (1-based) in pattern 1 and one in
// pattern 2; at every boundary both patterns change colour, every combination
// (pattern-1 colour before, pattern-2 colour before, pattern-1 change,
// pattern-2 change) occurs exactly once, and the last stripe repeats the
// first.  The projector's pattern generator and the decoder's code tables
// both come from these lists, so a table is always the inverse of what is
// projected.
#pragma once

#include <vector>

namespace stripecode {

struct BcslStripe {
  int color1;  // pattern-1 colour index, 1-based
  int color2;  // pattern-2 colour index, 1-based
};

// The n + 1 stripes of the closed sequence for b = 3 (37), 4 (145) or 6 (901)
// colours; boundary k lies between stripes k and k + 1.  Empty for any other b.
// The b = 6 list is generated once, deterministically, on first use.
const std::vector<BcslStripe> &bcslSequence(int b);

struct BcslColor {
  unsigned char r, g, b;
};

// The b-colour palette for b = 3, 4 or 6: entry i - 1 is colour index i
// (red, green, blue, then magenta for b = 4; cyan, magenta, yellow for b = 6).
// Empty for any other b.
const std::vector<BcslColor> &bcslPalette(int b);

}  // namespace stripecode
