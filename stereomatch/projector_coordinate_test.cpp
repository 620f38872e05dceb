#include "stereomatch/projector_coordinate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "stripecode/boundaries.h"
#include "stripecode/edsclassicas.h"
#include "stripecode/preprocess.h"
#include "stripecode/sequences.h"
#include "base/ordered_work.h"
#include "scan/stripe_mark.h"

namespace stereomatch {

using stripecode::BcslColor;
using stripecode::bcslPalette;
using stripecode::bcslSequence;
using stripecode::BcslStripe;
using stripecode::BitMatrix;
using stripecode::bitMatrixCreate;
using stripecode::bitMatrixFree;
using stripecode::buildMask;
using stripecode::decodeBoundaries;

namespace {

using dense::CodeOrder;

// A hand-made row of a stripe-code image.
struct Mark {
  int column;
  // Added to the column as g / 100, so {30, 50, 4} is boundary 4 at 30.5, and a g of 100 puts a
  // mark exactly one pixel further on.
  int g;     // hundredths
  int code;  // -1: an invalid mark (0, 255, 255)
};

// Pixels without a mark stay zero, which the code under test reads as empty. Columns must be below
// W, as nothing checks them, and a second mark on the same column would overwrite the first.
std::vector<unsigned char> makeRow(int W, const std::vector<Mark> &marks) {
  std::vector<unsigned char> row(static_cast<size_t>(W) * 3, 0);
  for (const Mark &m : marks) {
    unsigned char *p = &row[static_cast<size_t>(m.column) * 3];
    if (m.code < 0)
      scan::encodeInvalid(p);
    else
      scan::encodeBoundary(p, m.g, m.code);
  }
  return row;
}

struct Expect {
  int column;
  double u;  // NaN: no u
  // The expected offset in hundredths: g on a boundary that carries a u, and 0 on every other
  // pixel, including a boundary that was left without one.
  int subpixel;
};

// Options that fill every stripe between consecutive codes, in `order`.
dense::ProjectorCoordinateOptions plain(CodeOrder order) {
  dense::ProjectorCoordinateOptions o;
  o.codeOrder = order;
  // With the width test off and lone stripes allowed, only code order, invalid marks, the gap
  // limit and a mask decide what is filled. A row with a single pair of boundaries would otherwise
  // give nothing.
  o.maxWidthRatio = 0;
  o.fillLoneStripes = true;
  return o;
}

void expectRow(const std::vector<float> &u, const std::vector<std::uint8_t> &sub,
               const std::vector<Expect> &expect) {
  for (const Expect &e : expect) {
    SCOPED_TRACE("column " + std::to_string(e.column));
    // NaN compares unequal to everything, itself included, so a missing u needs its own test.
    if (std::isnan(e.u)) {
      EXPECT_TRUE(std::isnan(u[e.column])) << u[e.column];
    } else {
      // u is stored as float, whose rounding error between 8 and 16 is just under 5e-7. The
      // tolerance holds for the small codes of these tables but would be too tight for codes of 32
      // and more.
      EXPECT_NEAR(u[e.column], e.u, 1e-6);
    }
    EXPECT_EQ(sub[e.column], e.subpixel);
  }
}

// Every subpixel byte's column, and every mark's position, is the pixel's
// plus hundredths / 100.0 as a division made at run time gives it.
TEST(DenseProjectorCoordinate, SampleColumnIsThePixelPlusHundredths) {
  volatile double hundred = 100.0;
  for (const int x : {0, 1, 7, 511, 1023, 4095, 65535, 2147483646})
    for (int h = 0; h < 256; ++h) {
      const double expected = x + h / hundred;
      ASSERT_EQ(dense::sampleColumnOf(x, static_cast<std::uint8_t>(h)), expected) << x << " " << h;
      const std::uint8_t mark[3] = {scan::kBoundaryRed, static_cast<std::uint8_t>(h), 7};
      ASSERT_EQ(scan::markPosition(x, mark), expected) << x << " " << h;
    }
}

TEST(DenseProjectorCoordinate, MarksAreFoundAtEveryColumn) {
  // Two consecutive boundaries at every pair of columns of a row whose width
  // is not a multiple of 8, among empty pixels: each pair is found (its
  // stripe filled, the gap measured), wherever its pixels fall in the row.
  const int W = 21;
  for (int a = 0; a < W; ++a)
    for (int b = a + 2; b < W; ++b) {
      SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
      const std::vector<unsigned char> row = makeRow(W, {{a, 0, 7}, {b, 0, 8}});
      std::vector<float> u(W);
      std::vector<std::uint8_t> sub(W);
      ASSERT_EQ(dense::interpolateRow(row.data(), W, 50, plain(CodeOrder::AlongScan), u.data(), sub.data()), 1);
      for (int x = 0; x < W; ++x)
        if (x < a || x > b)
          EXPECT_TRUE(std::isnan(u[x])) << x;
        else
          EXPECT_NEAR(u[x], 7 + double(x - a) / (b - a), 1e-6) << x;
      EXPECT_DOUBLE_EQ(dense::medianBoundaryGap(row.data(), W, 1, CodeOrder::AlongScan), b - a);
    }
}

TEST(DenseProjectorCoordinate, HandMadeRows) {
  const double none = NAN;
  struct Case {
    const char *name;
    std::vector<Mark> marks;
    double gapLimit;
    CodeOrder order;
    long pairs;
    std::vector<Expect> expect;
  };
  // Wide enough that the last mark used, at column 75, still has empty columns after it to check.
  const int W = 80;
  // Boundaries 3 at 10.5 and 4 at 30.5: 20 pixels, 0.05 stripe a pixel.
  const std::vector<Mark> rising = {{10, 50, 3}, {30, 50, 4}};
  // In the rising row, column 11 lies 0.5 pixel after boundary 3, which gives 3 + 0.5 / 20 =
  // 3.025. In the chain of three, g = 100 moves boundary 5 to 41, so its stripe is 11 pixels wide
  // and column 31 gets 4 + 1 / 11. The limits 19.9 and 20 around a gap of exactly 20 show that the
  // limit itself is still accepted.
  const Case cases[] = {
      {"consecutive codes: centres interpolated, boundaries keep their code", rising, 50,
       CodeOrder::AlongScan, 1,
       {{9, none, 0}, {10, 3, 50}, {11, 3.025, 0}, {20, 3.475, 0}, {29, 3.925, 0}, {30, 4, 50},
        {31, none, 0}}},
      {"a chain of three boundaries fills both stripes", {{10, 0, 3}, {30, 0, 4}, {40, 100, 5}}, 50,
       CodeOrder::AlongScan, 2,
       {{10, 3, 0}, {15, 3.25, 0}, {30, 4, 0}, {31, 4 + 1 / 11.0, 0}, {40, 5, 100}, {41, none, 0}}},
      {"a gap wider than the limit is not filled", rising, 19.9, CodeOrder::AlongScan, 0,
       {{10, none, 0}, {20, none, 0}, {30, none, 0}}},
      {"a gap at the limit is", rising, 20, CodeOrder::AlongScan, 1, {{20, 3.475, 0}}},
      {"an invalid mark stops the interpolation", {{10, 50, 3}, {20, 0, -1}, {30, 50, 4}}, 50,
       CodeOrder::AlongScan, 0, {{15, none, 0}, {25, none, 0}, {10, none, 0}, {30, none, 0}}},
      {"codes that skip one are no pair", {{10, 50, 3}, {30, 50, 5}}, 50, CodeOrder::AlongScan, 0,
       {{20, none, 0}}},
      {"equal codes are no pair", {{10, 50, 3}, {30, 50, 3}}, 50, CodeOrder::Either, 0,
       {{20, none, 0}}},
      {"falling codes are no pair along the scan", {{10, 50, 4}, {30, 50, 3}}, 50,
       CodeOrder::AlongScan, 0, {{20, none, 0}}},
      {"falling codes against the scan", {{10, 50, 4}, {30, 50, 3}}, 50, CodeOrder::AgainstScan, 1,
       {{10, 4, 50}, {11, 3.975, 0}, {20, 3.525, 0}, {30, 3, 50}}},
      {"rising codes are no pair against the scan", rising, 50, CodeOrder::AgainstScan, 0,
       {{20, none, 0}}},
      {"either order takes both", {{5, 0, 3}, {15, 0, 4}, {25, 0, 3}}, 50, CodeOrder::Either, 2,
       {{10, 3.5, 0}, {15, 4, 0}, {20, 3.5, 0}}},
      // The object's edge: marks stop (a masked stretch has none) or the
      // row's first / last mark has no partner: nothing outside is filled.
      {"a lone boundary gets no u", {{40, 30, 7}}, 50, CodeOrder::AlongScan, 0,
       {{40, none, 0}, {41, none, 0}, {39, none, 0}}},
      {"nothing beyond the outermost marks", {{4, 0, 0}, {20, 0, 1}, {75, 0, 2}}, 20,
       CodeOrder::AlongScan, 1,
       {{0, none, 0}, {3, none, 0}, {4, 0, 0}, {12, 0.5, 0}, {21, none, 0}, {74, none, 0},
        {75, none, 0}, {79, none, 0}}},
      {"a jump of the codes at a depth edge", {{10, 0, 3}, {22, 0, 4}, {40, 0, 9}, {52, 0, 10}}, 50,
       CodeOrder::AlongScan, 2, {{16, 3.5, 0}, {30, none, 0}, {46, 9.5, 0}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<unsigned char> row = makeRow(W, k.marks);
    std::vector<float> u(W, 123.0f);
    std::vector<std::uint8_t> sub(W, 77);  // stale values must be overwritten
    // The return value counts filled stripes, so it also catches a stripe filled at columns the
    // table doesn't list.
    EXPECT_EQ(dense::interpolateRow(row.data(), W, k.gapLimit, plain(k.order), u.data(), sub.data()), k.pairs);
    expectRow(u, sub, k.expect);
  }
}

// The width test and lone stripes: which stripes of a chain are filled.
TEST(DenseProjectorCoordinate, StripeWidthsAndLoneStripes) {
  const double none = NAN;
  struct Case {
    const char *name;
    std::vector<Mark> marks;
    double maxWidthRatio;
    bool fillLoneStripes;
    long pairs;
    std::vector<Expect> expect;
  };
  const int W = 120;
  // Widths 20, 20, 20: even stripes.
  const std::vector<Mark> even = {{10, 0, 2}, {30, 0, 3}, {50, 0, 4}, {70, 0, 5}};
  // Widths 20, 20, 30, 30: a crease between the second and the third.
  const std::vector<Mark> crease = {{10, 0, 2}, {30, 0, 3}, {50, 0, 4}, {80, 0, 5}, {110, 0, 6}};
  // In the crease row the two middle stripes have neighbours of 20 and 30 pixels, a ratio of 1.5,
  // and fail at 1.3; the outer ones see only an equal neighbour and pass. Column 50 lies between
  // the two failed stripes and gets no u, while 30 and 80 get theirs from the outer stripes. At a
  // ratio of 1.5 the test 30 > 1.5 * 20 is false, so the bound is inclusive.
  const Case cases[] = {
      {"even widths pass", even, 1.3, false, 3, {{20, 2.5, 0}, {40, 3.5, 0}, {60, 4.5, 0}}},
      {"both stripes at a change of width fail", crease, 1.3, false, 2,
       {{20, 2.5, 0}, {40, none, 0}, {65, none, 0}, {95, 5.5, 0}, {30, 3, 0}, {50, none, 0},
        {80, 5, 0}}},
      {"a ratio of 1.5 passes at 1.5", crease, 1.5, false, 4, {{40, 3.5, 0}, {65, 4.5, 0}}},
      {"no test at 0", crease, 0, false, 4, {{40, 3.5, 0}, {65, 4.5, 0}}},
      {"a lone stripe is left out", {{10, 0, 2}, {30, 0, 3}}, 1.3, false, 0, {{20, none, 0}, {10, none, 0}}},
      {"... unless asked for", {{10, 0, 2}, {30, 0, 3}}, 1.3, true, 1, {{20, 2.5, 0}, {10, 2, 0}}},
      {"an invalid mark leaves two lone stripes", {{10, 0, 2}, {30, 0, 3}, {40, 0, -1}, {60, 0, 4}, {80, 0, 5}},
       1.3, false, 0, {{20, none, 0}, {70, none, 0}}},
      {"the neighbours' widths are those of the same chain",
       {{10, 0, 2}, {30, 0, 3}, {50, 0, 4}, {90, 0, 9}, {95, 0, 10}, {100, 0, 11}}, 1.3, false, 4,
       {{20, 2.5, 0}, {40, 3.5, 0}, {92, 9.4, 0}, {97, 10.4, 0}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<unsigned char> row = makeRow(W, k.marks);
    std::vector<float> u(W);
    std::vector<std::uint8_t> sub(W);
    // Default options leave crease following on, yet the values expected are straight ones: each
    // middle stripe of the crease row is as wide as one of its neighbours, so its slope doesn't
    // lie strictly between theirs.
    dense::ProjectorCoordinateOptions o;
    o.maxWidthRatio = k.maxWidthRatio;
    o.fillLoneStripes = k.fillLoneStripes;
    // A limit of 1000 pixels exceeds the row's width, so the gap test can't hide a result of the
    // width test.
    EXPECT_EQ(dense::interpolateRow(row.data(), W, 1000, o, u.data(), sub.data()), k.pairs);
    expectRow(u, sub, k.expect);
  }
}

// A stripe between neighbours of different widths: two straight pieces with
// the neighbours' slopes (a crease), else straight.
TEST(DenseProjectorCoordinate, CreaseInsideAStripe) {
  const double none = NAN;
  struct Case {
    const char *name;
    std::vector<Mark> marks;
    CodeOrder order;
    bool followCreases;
    std::vector<Expect> expect;
  };
  const int W = 100;
  // Widths 20, 25, 30: the middle stripe climbs 1/20 a pixel for 10 pixels,
  // then 1/30 a pixel for 15 (0.5 + 0.5 stripe).
  const std::vector<Mark> widening = {{10, 0, 2}, {30, 0, 3}, {55, 0, 4}, {85, 0, 5}};
  const Case cases[] = {
      {"a crease between a narrow and a wide neighbour", widening, CodeOrder::AlongScan, true,
       {{20, 2.5, 0}, {31, 3.05, 0}, {40, 3.5, 0}, {41, 4 - 14 / 30.0, 0}, {50, 4 - 5 / 30.0, 0}, {55, 4, 0},
        {70, 4.5, 0}}},
      {"straight when asked", widening, CodeOrder::AlongScan, false, {{40, 3.4, 0}, {50, 3.8, 0}}},
      {"falling codes", {{10, 0, 5}, {30, 0, 4}, {55, 0, 3}, {85, 0, 2}}, CodeOrder::AgainstScan, true,
       {{40, 3.5, 0}, {50, 3 + 5 / 30.0, 0}, {70, 2.5, 0}}},
      {"neighbours within 1.2 times of each other: no crease", {{10, 0, 2}, {30, 0, 3}, {51, 0, 4}, {73, 0, 5}},
       CodeOrder::AlongScan, true, {{40, 3 + 10 / 21.0, 0}, {50, 3 + 20 / 21.0, 0}}},
      {"a stripe wider than both neighbours is no crease", {{10, 0, 2}, {30, 0, 3}, {55, 0, 4}, {75, 0, 5}},
       CodeOrder::AlongScan, true, {{40, 3.4, 0}, {50, 3.8, 0}}},
      {"the chain's end stripes stay straight", widening, CodeOrder::AlongScan, true,
       {{15, 2.25, 0}, {25, 2.75, 0}, {60, 4 + 5 / 30.0, 0}, {86, none, 0}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<unsigned char> row = makeRow(W, k.marks);
    std::vector<float> u(W);
    std::vector<std::uint8_t> sub(W);
    dense::ProjectorCoordinateOptions o = plain(k.order);
    o.followCreases = k.followCreases;
    o.followCurvature = false;
    EXPECT_EQ(dense::interpolateRow(row.data(), W, 100, o, u.data(), sub.data()), 3);
    expectRow(u, sub, k.expect);
  }
}

// Stripes whose widths grow by 8 % from one to the next, as on a surface
// turning away from the camera: the exact u(x) = ln(1 + (x - x0) / A) / ln r
// (boundary k at x0 + A (r^k - 1)) bends inside every stripe by about a
// hundredth of a stripe.  The cubic between boundaries follows it, in the
// chain's two end stripes too (from the one neighbour they have); a straight
// piece does not.  Widths within 1.2 of their neighbours, so the crease rule
// stays out.
TEST(DenseProjectorCoordinate, GentlyChangingWidthsAreFollowedByACurve) {
  const int W = 400;
  const double x0 = 10.4, r = 1.08, A = 16 / (r - 1);
  const int stripes = 9;  // boundaries 0 .. 9, the last near column 210
  std::vector<Mark> marks;
  std::vector<double> at;  // boundary positions as the marks store them
  for (int k = 0; k <= stripes; ++k) {
    const double x = x0 + A * (std::pow(r, k) - 1);
    const int column = static_cast<int>(std::floor(x));
    const int g = static_cast<int>(std::floor((x - column) * 100));
    marks.push_back({column, g, 10 + k});
    at.push_back(column + g / 100.0);
  }
  // The exact u of the boundaries as stored: through the stored positions,
  // so the marks' truncation to hundredths is no error of the interpolation.
  const auto exact = [&](double x) {
    int k = 0;
    while (k + 1 < stripes && at[k + 1] < x) ++k;
    // Between stored boundaries k and k + 1 the exact curve, nudged to pass
    // through both stored positions (a straight correction of < 0.01 px).
    const auto ideal = [&](double p) { return std::log(1 + (p - x0) / A) / std::log(r); };
    const double ea = ideal(at[k]) - k, eb = ideal(at[k + 1]) - (k + 1);
    const double t = (x - at[k]) / (at[k + 1] - at[k]);
    return 10 + ideal(x) - (ea + t * (eb - ea));
  };
  const std::vector<unsigned char> row = makeRow(W, marks);
  for (const bool curved : {true, false}) {
    SCOPED_TRACE(curved ? "curved" : "straight");
    dense::ProjectorCoordinateOptions o;  // the defaults: curved
    o.followCurvature = curved;
    std::vector<float> u(W);
    std::vector<std::uint8_t> sub(W);
    EXPECT_EQ(dense::interpolateRow(row.data(), W, 1000, o, u.data(), sub.data()), stripes);
    double inner = 0, ends = 0;  // largest error inside the inner stripes / the two end stripes
    for (int x = marks.front().column + 1; x < marks.back().column; ++x) {
      ASSERT_FALSE(std::isnan(u[x])) << x;
      if (sub[x] != 0) continue;  // a boundary pixel: u = k at its own position
      const bool endStripe = x < marks[1].column || x > marks[stripes - 1].column;
      double &largest = endStripe ? ends : inner;
      largest = std::max(largest, std::fabs(u[x] - exact(x)));
    }
    // Straight pieces miss the bend by about (r - 1) / 8 stripe, 0.01; the
    // cubic by well under a fifth of that.
    if (curved) {
      EXPECT_LT(inner, 0.0015);
      EXPECT_LT(ends, 0.002);
    } else {
      EXPECT_GT(inner, 0.007);
      EXPECT_GT(ends, 0.007);
    }
  }
}

// A row of the decoder's mask image: usable from `from` to `to` (inclusive),
// minus the columns in `holes`.
std::vector<unsigned char> makeMaskRow(int W, int from, int to, const std::vector<int> &holes = {}) {
  // Every pixel is then written by encodeMaskPixel, usable or not, so the zero fill never decides
  // usability.
  std::vector<unsigned char> row(static_cast<size_t>(W) * 3, 0);
  for (int x = 0; x < W; ++x) {
    bool usable = x >= from && x <= to;
    // Holes only take pixels away; one outside from..to has no effect.
    for (int h : holes) usable = usable && x != h;
    scan::encodeMaskPixel(&row[static_cast<size_t>(x) * 3], usable);
  }
  return row;
}

// With the decoder's mask: no stripe over an unusable pixel, and the stripes
// the outline cuts at a chain's ends (outlineReach).
TEST(DenseProjectorCoordinate, MaskHolesAndOutlineStripes) {
  const double none = NAN;
  struct Case {
    const char *name;
    std::vector<Mark> marks;
    int maskFrom, maskTo;
    std::vector<int> holes;
    double outlineReach, outlineFill;  // widths
    CodeOrder order;
    long pairs;
    std::vector<Expect> expect;
  };
  const int W = 120;
  // Boundaries 2, 3, 4 at 30.5, 50.5, 70.5: stripes of 20 pixels.
  const std::vector<Mark> chain = {{30, 50, 2}, {50, 50, 3}, {70, 50, 4}};
  const std::vector<Mark> longer = {{10, 50, 1}, {30, 50, 2}, {50, 50, 3}, {70, 50, 4}};
  const Case cases[] = {
      {"a mask that holds the stripes changes nothing", chain, 0, 119, {}, 1.5, 0.25, CodeOrder::AlongScan, 2,
       {{29, none, 0}, {30, 2, 50}, {40, 2.475, 0}, {60, 3.475, 0}, {71, none, 0}}},
      {"an unusable pixel inside a stripe leaves it out", longer, 0, 119, {55}, 1.5, 0, CodeOrder::AlongScan, 2,
       {{40, 2.475, 0}, {50, 3, 50}, {54, none, 0}, {56, none, 0}, {70, none, 0}}},
      {"... and so does an unusable boundary pixel", longer, 0, 119, {70}, 1.5, 0, CodeOrder::AlongScan, 2,
       {{40, 2.475, 0}, {60, none, 0}}},
      {"a hole that leaves a stripe alone leaves it out too", chain, 0, 119, {55}, 1.5, 0, CodeOrder::AlongScan, 0,
       {{40, none, 0}, {60, none, 0}}},
      {"outline stripes within one width on both sides", chain, 16, 83, {}, 1, 1, CodeOrder::AlongScan, 4,
       {{15, none, 0}, {16, 2 - 14.5 / 20, 0}, {29, 2 - 1.5 / 20, 0}, {30, 2, 50}, {71, 4 + 0.5 / 20, 0},
        {83, 4 + 12.5 / 20, 0}, {84, none, 0}}},
      {"a hole is an outline too: the chain's end next to it", longer, 0, 119, {55}, 1.5, 0.25, CodeOrder::AlongScan, 3,
       {{51, 3 + 0.5 / 20, 0}, {54, 3 + 3.5 / 20, 0}, {55, none, 0}, {56, none, 0}, {40, 2.475, 0}}},
      {"the default: a quarter of a width from the boundary, the outline within 1.5", chain, 16, 83, {}, 1.5, 0.25,
       CodeOrder::AlongScan, 4,
       {{25, none, 0}, {26, 2 - 4.5 / 20, 0}, {29, 2 - 1.5 / 20, 0}, {75, 4 + 4.5 / 20, 0}, {76, none, 0}}},
      {"... not with outlineFill 0", chain, 16, 83, {}, 1, 0, CodeOrder::AlongScan, 2,
       {{16, none, 0}, {29, none, 0}, {71, none, 0}, {83, none, 0}}},
      {"a mask that runs on past the reach: a missed boundary, not the outline", chain, 5, 95, {}, 1, 1,
       CodeOrder::AlongScan, 2, {{10, none, 0}, {29, none, 0}, {71, none, 0}, {90, none, 0}}},
      {"a wider reach takes it", chain, 5, 95, {}, 1.5, 1.5, CodeOrder::AlongScan, 4,
       {{5, 2 - 25.5 / 20, 0}, {95, 4 + 24.5 / 20, 0}, {4, none, 0}, {96, none, 0}}},
      {"a mark before the outline stops it", {{20, 0, -1}, {30, 50, 2}, {50, 50, 3}, {70, 50, 4}}, 16, 83, {}, 1, 1,
       CodeOrder::AlongScan, 3, {{25, none, 0}, {21, none, 0}, {75, 4.225, 0}}},
      {"the image's edge is no outline", {{10, 50, 2}, {30, 50, 3}, {50, 50, 4}}, 0, 60, {}, 1, 1,
       CodeOrder::AlongScan, 3, {{0, none, 0}, {9, none, 0}, {55, 4.225, 0}, {60, 4.475, 0}, {61, none, 0}}},
      {"a lone stripe gives no outline stripe", {{30, 50, 2}, {50, 50, 3}}, 16, 63, {}, 1, 1, CodeOrder::AlongScan, 0,
       {{20, none, 0}, {40, none, 0}, {60, none, 0}}},
      {"falling codes run on falling", {{30, 50, 4}, {50, 50, 3}, {70, 50, 2}}, 16, 83, {}, 1, 1,
       CodeOrder::AgainstScan, 4, {{16, 4 + 14.5 / 20, 0}, {40, 3.525, 0}, {83, 2 - 12.5 / 20, 0}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<unsigned char> row = makeRow(W, k.marks);
    std::vector<unsigned char> mask = makeMaskRow(W, k.maskFrom, k.maskTo, k.holes);
    std::vector<float> u(W, 123.0f);
    std::vector<std::uint8_t> sub(W, 77);
    dense::ProjectorCoordinateOptions o;
    o.codeOrder = k.order;
    o.outlineReach = k.outlineReach;
    o.outlineFill = k.outlineFill;
    o.endReach = 0;  // the end stripes whole (their own test below)
    EXPECT_EQ(dense::interpolateRow(row.data(), W, 50, o, u.data(), sub.data(), mask.data()), k.pairs);
    expectRow(u, sub, k.expect);
  }
  // Without a mask the outline is unknown: nothing beyond the marks.
  std::vector<unsigned char> row = makeRow(W, chain);
  std::vector<float> u(W);
  std::vector<std::uint8_t> sub(W);
  dense::ProjectorCoordinateOptions o;
  o.outlineReach = 1;
  o.outlineFill = 1;
  EXPECT_EQ(dense::interpolateRow(row.data(), W, 50, o, u.data(), sub.data()), 2);
  expectRow(u, sub, {{29, none, 0}, {71, none, 0}});
}

// With the decoder's mask: a stripe inside a chain whose width differs from a
// neighbour's by more than maskedInnerWidthRatio keeps u only within
// nearBoundary of its width from its boundaries; the chain's end stripes and
// stripes of even widths are filled whole.
TEST(DenseProjectorCoordinate, InnerStripesOfChangingWidthKeepOnlyTheirBoundaries) {
  const double none = NAN;
  struct Case {
    const char *name;
    std::vector<Mark> marks;
    double innerRatio, nearBoundary;
    bool withMask;
    std::vector<Expect> expect;
  };
  const int W = 140;
  // Widths 20, 30, 20: the middle stripe wider than both neighbours (1.5
  // times), so neither the crease nor the curve: straight, 1/30 a pixel.
  const std::vector<Mark> bump = {{10, 0, 2}, {30, 0, 3}, {60, 0, 4}, {80, 0, 5}};
  // Widths 20, 25, 31: a crease in the middle stripe, which climbs 1/20 a
  // pixel from its first boundary; 31 / 25 exceeds 1.2.
  const std::vector<Mark> widening = {{10, 0, 2}, {30, 0, 3}, {55, 0, 4}, {86, 0, 5}};
  // Widths 20, 22, 20: within 1.1 of each other.
  const std::vector<Mark> even = {{10, 0, 2}, {30, 0, 3}, {52, 0, 4}, {72, 0, 5}};
  // Widths 30, 20, 20: the odd width is the chain's end stripe.
  const std::vector<Mark> wideEnd = {{10, 0, 2}, {40, 0, 3}, {60, 0, 4}, {80, 0, 5}};
  const Case cases[] = {
      {"a stripe wider than both neighbours: 3 pixels next to each boundary", bump, 1.2, 0.1, true,
       {{31, 3 + 1 / 30.0, 0}, {33, 3.1, 0}, {34, none, 0}, {45, none, 0}, {56, none, 0}, {57, 4 - 3 / 30.0, 0},
        {59, 4 - 1 / 30.0, 0}, {30, 3, 0}, {60, 4, 0}, {20, 2.5, 0}, {70, 4.5, 0}}},
      {"a wider share", bump, 1.2, 0.25, true, {{37, 3 + 7 / 30.0, 0}, {38, none, 0}, {52, none, 0}, {53, 4 - 7 / 30.0, 0}}},
      {"only the boundaries at 0", bump, 1.2, 0, true, {{30, 3, 0}, {31, none, 0}, {59, none, 0}, {60, 4, 0}}},
      {"a ratio of 1.5 passes at 1.5", bump, 1.5, 0.1, true, {{45, 3.5, 0}}},
      {"no test at 0", bump, 0, 0.1, true, {{45, 3.5, 0}}},
      {"no test without the mask", bump, 1.2, 0.1, false, {{45, 3.5, 0}}},
      {"a crease: its first piece next to the first boundary", widening, 1.2, 0.1, true,
       {{31, 3.05, 0}, {32, 3.1, 0}, {33, none, 0}, {40, none, 0}, {52, none, 0}, {53, 4 - 2 / 31.0, 0},
        {54, 4 - 1 / 31.0, 0}}},
      {"even widths fill the whole stripe", even, 1.2, 0.1, true, {{41, 3.5, 0}}},
      {"an end stripe of another width is filled whole, its inner neighbour only near its boundaries", wideEnd,
       1.2, 0.1, true, {{15, 2 + 5 / 30.0, 0}, {25, 2.5, 0}, {39, 3 - 1 / 30.0, 0}, {42, 3.1, 0}, {43, none, 0},
        {50, none, 0}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<unsigned char> row = makeRow(W, k.marks);
    const std::vector<unsigned char> mask = makeMaskRow(W, 0, W - 1);
    std::vector<float> u(W);
    std::vector<std::uint8_t> sub(W);
    dense::ProjectorCoordinateOptions o;
    o.maxWidthRatio = 0;
    o.followCurvature = false;  // straight pieces: the values above are exact
    o.maskedInnerWidthRatio = k.innerRatio;
    o.nearBoundary = k.nearBoundary;
    dense::interpolateRow(row.data(), W, 1000, o, u.data(), sub.data(), k.withMask ? mask.data() : nullptr);
    expectRow(u, sub, k.expect);
  }
}

// With the decoder's mask: a chain's end stripe whose end boundary has the
// mask's end within endReach of its width beyond it keeps u only within
// nearBoundary of its width from the boundary it shares with the chain.
TEST(DenseProjectorCoordinate, EndStripesNextToTheOutlineKeepTheirInnerSide) {
  const double none = NAN;
  struct Case {
    const char *name;
    int maskFrom, maskTo;
    std::vector<int> holes;
    double endReach, nearBoundary;
    bool withMask;
    std::vector<Expect> expect;
  };
  const int W = 140;
  // Boundaries 2 to 5 at 30, 50, 70, 90: three stripes of 20 pixels.
  const std::vector<Mark> chain = {{30, 0, 2}, {50, 0, 3}, {70, 0, 4}, {90, 0, 5}};
  const Case cases[] = {
      {"the outline 10 pixels past the last boundary: 5 pixels of the last stripe next to 70", 0, 99, {}, 1, 0.25,
       true,
       {{71, 4.05, 0}, {75, 4.25, 0}, {76, none, 0}, {89, none, 0}, {90, 5, 0}, {60, 3.5, 0}, {31, 2.05, 0},
        {49, 2.95, 0}}},
      {"on both sides, and a wider share", 20, 99, {}, 1, 0.5, true,
       {{31, none, 0}, {39, none, 0}, {40, 2.5, 0}, {49, 2.95, 0}, {60, 3.5, 0}, {80, 4.5, 0}, {81, none, 0}}},
      {"a hole is an outline too", 0, 139, {95}, 1, 0.25, true, {{75, 4.25, 0}, {76, none, 0}, {45, 2.75, 0}}},
      {"the outline farther than the reach", 0, 115, {}, 1, 0.25, true, {{85, 4.75, 0}, {35, 2.25, 0}}},
      {"... within a wider one", 0, 115, {}, 1.5, 0.25, true, {{75, 4.25, 0}, {85, none, 0}, {35, 2.25, 0}}},
      {"the image's edge is no outline", 0, 139, {}, 3, 0.25, true, {{85, 4.75, 0}, {35, 2.25, 0}}},
      {"no test at 0", 0, 99, {}, 0, 0.25, true, {{85, 4.75, 0}}},
      {"no test without the mask", 0, 99, {}, 1, 0.25, false, {{85, 4.75, 0}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<unsigned char> row = makeRow(W, chain);
    const std::vector<unsigned char> mask = makeMaskRow(W, k.maskFrom, k.maskTo, k.holes);
    std::vector<float> u(W);
    std::vector<std::uint8_t> sub(W);
    dense::ProjectorCoordinateOptions o;
    o.maxWidthRatio = 0;
    o.followCurvature = false;  // straight: the values above are exact
    o.outlineFill = 0;
    o.endReach = k.endReach;
    o.nearBoundary = k.nearBoundary;
    EXPECT_EQ(dense::interpolateRow(row.data(), W, 1000, o, u.data(), sub.data(), k.withMask ? mask.data() : nullptr), 3);
    expectRow(u, sub, k.expect);
  }
}

// A whole image: the median gap sets the limit unless a limit is given.
TEST(DenseProjectorCoordinate, GapLimitFromTheMedianGap) {
  const int W = 200, H = 9;
  std::vector<unsigned char> img(static_cast<size_t>(W) * H * 3, 0);
  // Eight rows of 20-pixel stripes, one row whose second stripe is 60 wide.
  for (int y = 0; y < H; ++y) {
    std::vector<Mark> marks = {{10, 0, 0}, {30, 0, 1}, {50, 0, 2}};
    if (y == 4) marks = {{10, 0, 0}, {30, 0, 1}, {90, 0, 2}};
    std::vector<unsigned char> row = makeRow(W, marks);
    std::copy(row.begin(), row.end(), img.begin() + static_cast<long>(y) * W * 3);
  }
  EXPECT_DOUBLE_EQ(dense::medianBoundaryGap(img.data(), W, H, CodeOrder::AlongScan), 20);
  EXPECT_DOUBLE_EQ(dense::medianBoundaryGap(img.data(), W, H, CodeOrder::AgainstScan), 0);

  dense::ProjectorCoordinateOptions o = plain(CodeOrder::AlongScan);
  dense::ProjectorCoordinates pc = dense::computeProjectorCoordinates(img.data(), W, H, o);
  ASSERT_EQ(pc.u.size(), static_cast<size_t>(W) * H);
  EXPECT_DOUBLE_EQ(pc.medianGapPx, 20);
  EXPECT_DOUBLE_EQ(pc.gapLimitPx, 50);
  EXPECT_EQ(pc.pairs, 8 * 2 + 1);
  EXPECT_EQ(pc.pixels, 8 * 41 + 21);
  EXPECT_TRUE(std::isnan(pc.u[4 * W + 60]));
  EXPECT_NEAR(pc.u[3 * W + 40], 1.5, 1e-6);

  o.maxGapPx = 70;
  pc = dense::computeProjectorCoordinates(img.data(), W, H, o);
  EXPECT_DOUBLE_EQ(pc.gapLimitPx, 70);
  EXPECT_NEAR(pc.u[4 * W + 60], 1.5, 1e-6);
  EXPECT_EQ(pc.pixels, 9 * 41 + 40);

  // The mask image, row by row: a hole in row 2's second stripe.
  std::vector<unsigned char> mask(img.size(), 0);
  for (int y = 0; y < H; ++y) {
    std::vector<unsigned char> row = makeMaskRow(W, 0, W - 1, y == 2 ? std::vector<int>{40} : std::vector<int>{});
    std::copy(row.begin(), row.end(), mask.begin() + static_cast<long>(y) * W * 3);
  }
  o.outlineFill = 0;  // the stripes beside the hole are left out whole
  pc = dense::computeProjectorCoordinates(img.data(), W, H, o, mask.data());
  EXPECT_EQ(pc.pixels, 9 * 41 + 40 - 20);
  // Rows shared out to threads (more than rows, too): the same coordinates, bit for bit.
  for (const int threads : {2, 4, 20}) {
    const dense::ProjectorCoordinates shared = dense::computeProjectorCoordinates(img.data(), W, H, o, mask.data(), threads);
    EXPECT_EQ(shared.pixels, pc.pixels) << threads;
    EXPECT_EQ(shared.pairs, pc.pairs) << threads;
    ASSERT_EQ(shared.u.size(), pc.u.size());
    EXPECT_EQ(std::memcmp(shared.u.data(), pc.u.data(), pc.u.size() * sizeof(float)), 0) << threads;
    EXPECT_TRUE(std::equal(shared.subpixel.begin(), shared.subpixel.end(), pc.subpixel.begin())) << threads;
  }
  // ... or computed as jobs of a shared pool, alone or with helpers.
  for (const int helpers : {0, 3}) {
    base::SharedBlocks sharing(1);
    ASSERT_EQ(sharing.startHelpers(helpers), helpers);
    const dense::ProjectorCoordinates shared =
        dense::computeProjectorCoordinates(img.data(), W, H, o, mask.data(), 1, &sharing);
    sharing.ownerDone();
    EXPECT_EQ(shared.pixels, pc.pixels) << helpers;
    EXPECT_EQ(shared.pairs, pc.pairs) << helpers;
    ASSERT_EQ(shared.u.size(), pc.u.size());
    EXPECT_EQ(std::memcmp(shared.u.data(), pc.u.data(), pc.u.size() * sizeof(float)), 0) << helpers;
    EXPECT_TRUE(std::equal(shared.subpixel.begin(), shared.subpixel.end(), pc.subpixel.begin())) << helpers;
  }
  EXPECT_TRUE(std::isnan(pc.u[2 * W + 41]));
  EXPECT_NEAR(pc.u[2 * W + 20], 0.5, 1e-6);

  o.maxGapPx = 0;
  o.maxGapFactor = 0.5;  // below every gap: nothing
  EXPECT_EQ(dense::computeProjectorCoordinates(img.data(), W, H, o).pixels, 0);
  EXPECT_EQ(dense::computeProjectorCoordinates(nullptr, W, H, o).u.size(), 0u);
}

// Rows computed in blocks on a shared pool take the median gap of the whole
// image: 20-pixel stripes on the first 30 rows, 26-pixel ones on the other
// 41 (so every block of 16 rows but one holds a single width), and the
// limit that follows from it fills the same stripes.
TEST(DenseProjectorCoordinate, SharedRowBlocksTakeTheWholeImagesMedianGap) {
  const int W = 160, H = 71;
  std::vector<unsigned char> img(static_cast<size_t>(W) * H * 3, 0);
  for (int y = 0; y < H; ++y) {
    const int w = y < 30 ? 20 : 26;
    std::vector<unsigned char> row = makeRow(W, {{10, 0, 0}, {10 + w, 0, 1}, {10 + 2 * w, 0, 2}, {10 + 3 * w, 0, 3}});
    std::copy(row.begin(), row.end(), img.begin() + static_cast<long>(y) * W * 3);
  }
  const dense::ProjectorCoordinateOptions o = plain(CodeOrder::AlongScan);
  const dense::ProjectorCoordinates serial = dense::computeProjectorCoordinates(img.data(), W, H, o);
  EXPECT_DOUBLE_EQ(serial.medianGapPx, 26);
  for (const int helpers : {0, 2, 5}) {
    base::SharedBlocks sharing(1);
    ASSERT_EQ(sharing.startHelpers(helpers), helpers);
    const dense::ProjectorCoordinates shared = dense::computeProjectorCoordinates(img.data(), W, H, o, nullptr, 1, &sharing);
    sharing.ownerDone();
    EXPECT_DOUBLE_EQ(shared.medianGapPx, 26) << helpers;
    EXPECT_DOUBLE_EQ(shared.gapLimitPx, serial.gapLimitPx) << helpers;
    EXPECT_EQ(shared.pixels, serial.pixels) << helpers;
    EXPECT_EQ(shared.pairs, serial.pairs) << helpers;
    ASSERT_EQ(shared.u.size(), serial.u.size());
    EXPECT_EQ(std::memcmp(shared.u.data(), serial.u.data(), serial.u.size() * sizeof(float)), 0) << helpers;
  }
}

// The decoder names a boundary after the stripe on its lower-column side, so
// an unmirrored projection decodes to codes rising with the column: u grows
// along the scan as the projector column does.
TEST(DenseProjectorCoordinate, CodesRiseAlongTheDecodersScan) {
  const int b = 3, first = 20, width = 12;
  const std::vector<BcslStripe> &seq = bcslSequence(b);
  const std::vector<BcslColor> &pal = bcslPalette(b);
  const int n = static_cast<int>(seq.size());
  // Dark margins of 20 columns surround the pattern on both sides. The negative and the second
  // image are copied from p1 while it is still all zero, so their margins are dark as well.
  const int W = first + n * width + 20, H = 3;
  std::vector<unsigned char> p1(static_cast<size_t>(W) * H * 3, 0), n1 = p1, p2 = p1;
  for (int y = 0; y < H; ++y)
    for (int x = first; x < first + n * width; ++x) {
      const BcslStripe &s = seq[(x - first) / width];
      const size_t at = (static_cast<size_t>(y) * W + x) * 3;
      // The stripe's colour numbers count from 1, the palette's entries from 0.
      const BcslColor c1 = pal[s.color1 - 1], c2 = pal[s.color2 - 1];
      p1[at] = c1.r, p1[at + 1] = c1.g, p1[at + 2] = c1.b;
      // The negative is the complement of the first image inside the pattern only; the mask is
      // built from it.
      n1[at] = 255 - c1.r, n1[at + 1] = 255 - c1.g, n1[at + 2] = 255 - c1.b;
      p2[at] = c2.r, p2[at + 1] = c2.g, p2[at + 2] = c2.b;
    }
  BitMatrix *mask = bitMatrixCreate(W, H);
  buildMask(W, H, n1.data(), 1, 1, mask);
  std::vector<unsigned char> code(static_cast<size_t>(W) * H * 3);
  decodeBoundaries(p1.data(), n1.data(), p2.data(), W, H, mask, code.data(), b, 0);
  // The mask is allocated by bitMatrixCreate and read by decodeBoundaries, so it can be released
  // only after decoding.
  bitMatrixFree(mask);

  std::vector<float> u(W);
  std::vector<std::uint8_t> sub(W);
  // Boundary k lies between stripes k and k + 1, at projector pixel
  // first + (k + 1) * width - 0.5: u = (x - first + 0.5) / width - 1.
  EXPECT_EQ(dense::interpolateRow(&code[W * 3], W, 1e9, plain(CodeOrder::AlongScan), u.data(), sub.data()), n - 2);
  int filled = 0;
  // Below the first expected value, which is 0 at boundary 0, so the first comparison passes.
  float previous = -1;
  for (int x = 0; x < W; ++x) {
    if (std::isnan(u[x])) continue;
    ++filled;
    // A boundary's u belongs to its sub-pixel position, not its pixel centre, so the offset is
    // added first. Boundary 0 at 31.5 gives (31.5 - 20 + 0.5) / 12 - 1 = 0.
    const double want = (x + sub[x] / 100.0 - first + 0.5) / width - 1;
    EXPECT_NEAR(u[x], want, 1e-4) << x;
    EXPECT_GE(u[x], previous) << x;
    previous = u[x];
  }
  // Each of the n - 2 stripes adds 12 columns, and the first boundary's own pixel adds one more.
  EXPECT_EQ(filled, (n - 2) * width + 1);
  // The same row read in the opposite order must give no pair at all, which pins down the
  // direction and not just the spacing.
  EXPECT_EQ(dense::interpolateRow(&code[W * 3], W, 1e9, plain(CodeOrder::AgainstScan), u.data(), sub.data()), 0);
  // With the default options too: even stripes pass the width test.
  EXPECT_EQ(dense::interpolateRow(&code[W * 3], W, 1e9, dense::ProjectorCoordinateOptions{}, u.data(), sub.data()),
            n - 2);
}

}  // namespace

}  // namespace stereomatch
