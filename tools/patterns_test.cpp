/*
 * Checks the projector stripe images at two levels. The first tests call the pattern functions
 * directly: they rebuild the expected colour of each pixel from the sequence and palette tables,
 * then check fitted layouts, stripe lookup and unsupported input. The later tests run the
 * makepattern program in temporary folders, load the image it writes and compare it byte for byte
 * with makePattern's buffer. That comparison relies on the direct tests for the correctness of
 * makePattern itself.
 */
#include "tools/patterns.h"

#include "image/image.h"
#include "stripecode/sequences.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tests::fileExists;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;

using stripecode::BcslColor;
using stripecode::bcslPalette;
using stripecode::bcslSequence;
using stripecode::BcslStripe;

namespace tools {

TEST(ToolsPatterns, EveryPixelShowsItsStripeOfTheSequence) {
  struct Case {
    int b;
    bool vertical;
    int pattern;
    bool negative;
  };
  // Three colours go through both axes, each with both patterns and both polarities; 4 and 6
  // colours are sampled once each.
  const Case cases[] = {{3, true, 1, false}, {3, true, 2, true},  {3, false, 1, true},
                        {3, false, 2, false}, {4, true, 2, false}, {6, false, 1, true}};
  for (const Case &c : cases) {
    const std::vector<BcslStripe> &seq = bcslSequence(c.b);
    const std::vector<BcslColor> &pal = bcslPalette(c.b);
    const int n = int(seq.size()), first = 3, width = 2;
    // Leaves 3 black pixels before the field and 4 after it, so both borders are checked: with 37
    // stripes, 37 * 2 + 7 = 81 pixels, of which 3 to 76 are striped.
    const int along = n * width + 7, across = 3;
    const int W = c.vertical ? along : across, H = c.vertical ? across : along;
    StripeLayout layout{c.b, c.vertical, first, width};
    std::vector<unsigned char> img = makePattern(layout, c.pattern, c.negative, W, H);
    ASSERT_EQ(img.size(), size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int pos = c.vertical ? x : y;  // buffer row for horizontal stripes
        // The comparison with first must come before the division, which truncates toward zero:
        // pos 2 would give (2 - 3) / 2 = 0 and count as stripe 0.
        int k = pos >= first ? (pos - first) / width : -1;
        unsigned char want[3] = {0, 0, 0};
        if (k >= 0 && k < n) {
          // Sequence colours are numbered from 1, hence the - 1 to index the palette.
          const BcslColor &p = pal[(c.pattern == 1 ? seq[k].color1 : seq[k].color2) - 1];
          want[0] = p.r, want[1] = p.g, want[2] = p.b;
          // Inverting only inside the stripe branch keeps the border black in negatives too.
          if (c.negative)
            for (unsigned char &v : want) v = 255 - v;
        }
        const unsigned char *got = &img[(size_t(y) * W + x) * 3];
        ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
            << "b " << c.b << " pos " << pos;
      }
  }
}

TEST(ToolsPatterns, FittedLayoutCentresTheWholeSequence) {
  // 1024 / 37 rounds down to 27; the stripes take 999 pixels and the 25 left over put stripe 0 at
  // pixel 12.
  StripeLayout v = fittedLayout(3, true, 1024, 768);
  EXPECT_EQ(v.width, 27);
  EXPECT_EQ(v.first, (1024 - 27 * 37) / 2);
  StripeLayout h = fittedLayout(3, false, 1024, 768);
  // Horizontal stripes are fitted to the height: 768 / 37 gives 20, and the 28 spare pixels put
  // stripe 0 at 14.
  EXPECT_EQ(h.width, 20);
  EXPECT_EQ(h.first, (768 - 20 * 37) / 2);
  EXPECT_EQ(fittedLayout(6, true, 800, 600).width, 0);  // 901 stripes do not fit
  // Pixel centres sit at integers, so stripe 0 ends half a pixel after its last pixel.
  EXPECT_EQ(stripeAt(v, v.first - 0.51), -1);
  // With first 12 and width 27, stripe 0 covers 11.5 up to 38.5, so these positions lie 0.01
  // either side of its edges.
  EXPECT_EQ(stripeAt(v, v.first - 0.49), 0);
  EXPECT_EQ(stripeAt(v, v.first + v.width - 0.51), 0);
  EXPECT_EQ(stripeAt(v, v.first + v.width - 0.49), 1);
}

TEST(ToolsPatterns, UnsupportedInputsGiveNothing) {
  StripeLayout ok{3, true, 0, 2};
  StripeLayout badB{5, true, 0, 2};
  StripeLayout badWidth{3, true, 0, 0};
  EXPECT_TRUE(makePattern(badB, 1, false, 100, 10).empty());
  EXPECT_TRUE(makePattern(badWidth, 1, false, 100, 10).empty());
  EXPECT_TRUE(makePattern(ok, 3, false, 100, 10).empty());
  EXPECT_TRUE(makePattern(ok, 1, false, 0, 10).empty());
  // Index 37 is one past the last stripe, 36. Asking for the negative shows that the black result
  // is not inverted to white.
  Rgb8 outside = stripeColor(3, 37, 1, true);
  EXPECT_EQ(outside.r + outside.g + outside.b, 0);
  EXPECT_EQ(stripeCount(3), 37);
  EXPECT_EQ(stripeCount(4), 145);
  EXPECT_EQ(stripeCount(6), 901);
  EXPECT_EQ(stripeCount(5), 0);
}

TEST(ToolsPatterns, CommandWritesThePatternAsBmp) {
  TempDir tmp;
  RunResult r = runProgram(MAKEPATTERN_EXE, {tmp / "p.bmp", "--horizontal", "--pattern", "2",
                                             "--negative", "--width", "64", "--height", "300"}, ".");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  unsigned char *img = nullptr;
  int h = 0, w = 0;
  // loadImage returns the height before the width, and the buffer is released here with std::free.
  ASSERT_TRUE(loadImage((tmp / "p.bmp").c_str(), img, h, w));
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 300);
  // With no stripe width given the program uses the fitted layout: 300 / 37 gives stripes of 8
  // pixels, starting at row 2.
  std::vector<unsigned char> want = makePattern(fittedLayout(3, false, 64, 300), 2, true, 64, 300);
  EXPECT_EQ(std::vector<unsigned char>(img, img + want.size()), want);
  std::free(img);
  RunResult bad = runProgram(MAKEPATTERN_EXE, {tmp / "q.bmp", "--colors", "5"}, ".");
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_FALSE(fileExists(tmp / "q.bmp"));
}

// The settings' check, through the program: the exact refusal and status
// for colours, pattern or size it cannot draw and for stripes that do not
// fit; the edge values are drawn, as the layout the options give.
TEST(ToolsPatterns, CommandRefusesWhatItCannotDraw) {
  const std::string bad = "makepattern: bad colours, pattern or size\n";
  struct Case {
    // Needs at least two entries, since the failure messages print flags[0] and flags[1].
    std::vector<std::string> flags;
    std::string refusal;  // "" when the image is drawn
  };
  // A stripe width of -2 counts as not given, so 200 / 901 fits nothing. An explicit width or
  // place may run past the image: 901 one-pixel stripes in 200 pixels are drawn, cut off at the
  // edge.
  const Case cases[] = {
      {{"--colors", "5"}, bad},
      {{"--colors", "2"}, bad},
      {{"--pattern", "0"}, bad},
      {{"--pattern", "3"}, bad},
      {{"--width", "0"}, bad},
      {{"--height", "-4"}, bad},
      {{"--width", "16385"}, bad},
      {{"--colors", "6", "--width", "100"}, "makepattern: 901 stripes do not fit in 100 pixels\n"},
      {{"--colors", "4", "--horizontal", "--height", "144"}, "makepattern: 145 stripes do not fit in 144 pixels\n"},
      {{"--colors", "6", "--width", "200", "--stripe-px", "-2"}, "makepattern: 901 stripes do not fit in 200 pixels\n"},
      {{"--width", "37", "--height", "1"}, ""},
      {{"--colors", "4", "--horizontal", "--width", "1", "--height", "145", "--pattern", "2"}, ""},
      {{"--colors", "6", "--width", "200", "--height", "3", "--stripe-px", "1", "--first", "0", "--negative"}, ""},
      {{"--width", "16384", "--height", "2", "--first", "16000"}, ""},
  };
  for (const Case &c : cases) {
    // A new folder for each case, so an image from an earlier one cannot pass for this one's
    // output.
    TempDir tmp;
    std::vector<std::string> args = {tmp / "p.bmp"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult r = runProgram(MAKEPATTERN_EXE, args, ".");
    EXPECT_EQ(r.exitCode, c.refusal.empty() ? 0 : 2) << c.flags[0] << " " << c.flags[1];
    EXPECT_EQ(r.err, c.refusal) << c.flags[0] << " " << c.flags[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fileExists(tmp / "p.bmp"), c.refusal.empty()) << c.flags[0] << " " << c.flags[1];
  }
  // What the options draw is the layout they give.
  PatternOptions options;
  options.b = 4;
  options.horizontal = true;
  options.stripePx = 2;
  // Centring 145 stripes of 2 pixels in 400 rows would start at 55, so a result of 3 shows that
  // the given place wins.
  options.first = 3;
  options.width = 5;
  options.height = 400;
  ASSERT_TRUE(options.check());
  const StripeLayout layout = options.layout();
  EXPECT_FALSE(layout.vertical);
  EXPECT_EQ(layout.width, 2);
  EXPECT_EQ(layout.first, 3);
  TempDir tmp;
  const RunResult r = runProgram(MAKEPATTERN_EXE, {tmp / "p.bmp", "--colors", "4", "--horizontal", "--stripe-px", "2",
                                                   "--first", "3", "--width", "5", "--height", "400"}, ".");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  unsigned char *img = nullptr;
  int h = 0, w = 0;
  ASSERT_TRUE(loadImage((tmp / "p.bmp").c_str(), img, h, w));
  const std::vector<unsigned char> want = makePattern(layout, 1, false, 5, 400);
  // The sizes must agree before the comparison below, which reads want.size() bytes from img.
  ASSERT_EQ(size_t(w) * h * 3, want.size());
  EXPECT_EQ(std::vector<unsigned char>(img, img + want.size()), want);
  std::free(img);
}

}  // namespace tools
