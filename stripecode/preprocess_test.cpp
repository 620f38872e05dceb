#include "stripecode/preprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <cstring>
#include <utility>
#include <vector>

namespace stripecode {

namespace {

struct Rgb {
  unsigned char r, g, b;
};

// The picture with red and blue exchanged: the same pixels blue first.
std::vector<unsigned char> blueFirst(std::vector<unsigned char> image) {
  for (std::size_t k = 0; k + 2 < image.size(); k += 3) std::swap(image[k], image[k + 2]);
  return image;
}

TEST(StripecodeLuminance, TruncatedWeightedSum) {
  struct Case {
    Rgb pixel;
    int expected;
  };
  const std::vector<Case> cases{{{1, 1, 1}, 1},     {{0, 1, 0}, 0},  {{4, 0, 0}, 0},
                                {{5, 0, 0}, 1},     {{0, 0, 13}, 0}, {{0, 0, 14}, 1},
                                {{255, 255, 255}, 255}, {{0, 0, 0}, 0}, {{10, 20, 30}, 18}};
  for (const Case &c : cases) {
    const unsigned char px[3] = {c.pixel.r, c.pixel.g, c.pixel.b};
    EXPECT_EQ(luminance(px), c.expected) << int(c.pixel.r) << "," << int(c.pixel.g) << "," << int(c.pixel.b);
    EXPECT_EQ(luminanceOf(c.pixel.r, c.pixel.g, c.pixel.b), c.expected);
  }
}

TEST(StripecodeLuminance, FloatForms) {
  const unsigned char white[3] = {255, 255, 255}, blue13[3] = {0, 0, 13};
  // The three widened weights sum to just below 1; rounded to float it is 1.
  EXPECT_EQ(luminanceNormalized(white), 1.0f);
  EXPECT_EQ(luminanceOfFloat(255, 255, 255), 255.0f);
  EXPECT_EQ(luminanceOfFloat(0, 0, 13), float(13 * 0.0722000002861023));
  EXPECT_NEAR(luminanceNormalized(blue13), 13 * 0.0722 / 255.0, 1e-8);
  EXPECT_GT(luminanceOfFloat(0, 0, 13), 0.9f);  // not truncated
}

TEST(StripecodeMask, ThresholdAndExpected) {
  // A 3 x 2 image: row 0 black, (1,1,1), (0,0,13); row 1 (0,0,14), (5,0,0), (4,0,0).
  const std::vector<unsigned char> image{0, 0, 0, 1, 1, 1, 0, 0, 13, 0, 0, 14, 5, 0, 0, 4, 0, 0};
  const int usable[2][3] = {{0, 1, 0}, {1, 1, 0}};
  // The same pixels blue first give the same mask, by the blocks of whole
  // mask bytes (threshold 1) and pixel by pixel (threshold 2, expected 2:
  // every bit 0).
  const std::vector<unsigned char> swapped = blueFirst(image);
  struct Case {
    const std::vector<unsigned char> *pixels;
    image::ChannelOrder order;
    int threshold, expected;
  };
  for (const Case &c : std::vector<Case>{{&image, image::ChannelOrder::RedFirst, 1, 1},
                                         {&image, image::ChannelOrder::RedFirst, 1, 0},
                                         {&swapped, image::ChannelOrder::BlueFirst, 1, 1},
                                         {&swapped, image::ChannelOrder::BlueFirst, 1, 0},
                                         {&swapped, image::ChannelOrder::BlueFirst, 2, 1},
                                         {&swapped, image::ChannelOrder::BlueFirst, 2, 0},
                                         {&swapped, image::ChannelOrder::BlueFirst, 2, 2}}) {
    BitMatrix *m = bitMatrixCreate(3, 2);
    buildMask(3, 2, c.pixels->data(), c.threshold, c.expected, m, c.order);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const int lit = c.threshold == 1 ? usable[y][x] : luminance(&image[(std::size_t(y) * 3 + x) * 3]) >= 2;
        EXPECT_EQ(bitMatrixGet(m, x, y), lit == c.expected ? 1 : 0)
            << x << "," << y << " threshold " << c.threshold << " expected " << c.expected;
      }
    bitMatrixFree(m);
  }
}

TEST(StripecodeMask, AWiderMaskIsIndexedByItsOwnWidth) {
  // The 3 x 2 image of the test above in a 13 x 4 mask: the image's bits go
  // to (x, y) of the mask, the others are left as they were.
  const std::vector<unsigned char> image{0, 0, 0, 1, 1, 1, 0, 0, 13, 0, 0, 14, 5, 0, 0, 4, 0, 0};
  const int usable[2][3] = {{0, 1, 0}, {1, 1, 0}};
  BitMatrix *m = bitMatrixCreate(13, 4);
  std::memset(m->bits, 0, bitMatrixStoreSize(13, 4));
  buildMask(3, 2, image.data(), 1, 1, m);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 13; ++x)
      EXPECT_EQ(bitMatrixGet(m, x, y), x < 3 && y < 2 ? usable[y][x] : 0) << x << "," << y;
  bitMatrixFree(m);
}

TEST(StripecodeMask, BlackImageAndThreshold) {
  const int w = 11, h = 3;
  const std::vector<unsigned char> black(w * h * 3, 0), grey(w * h * 3, 100);
  struct Case {
    const std::vector<unsigned char> *image;
    int threshold, expected, bit;
  };
  for (const Case &c : std::vector<Case>{{&black, 1, 1, 0}, {&black, 1, 0, 1}, {&grey, 100, 1, 1},
                                         {&grey, 101, 1, 0}, {&grey, 1, 2, 0}}) {
    BitMatrix *m = bitMatrixCreate(w, h);
    std::memset(m->bits, c.bit ? 0x00 : 0xff, bitMatrixStoreSize(w, h));  // every bit must be written
    buildMask(w, h, c.image->data(), c.threshold, c.expected, m);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(bitMatrixGet(m, x, y), c.bit) << c.threshold << "/" << c.expected;
    bitMatrixFree(m);
  }
}

TEST(StripecodeMask, EveryColourFollowsTheLuminanceRule) {
  // All 2^24 colours in a picture whose width is not a multiple of 8, so
  // that rows start inside mask bytes and the last byte is a partial one;
  // a second, smaller picture for the inverted rule; a third that is black
  // but for one pixel in 150 of a dim random colour (a Negativo 1 around a
  // small object), whose black stretches are passed over whole.
  struct Case {
    int width, height, expected;
    bool sparse;
  };
  for (const Case &c : std::vector<Case>{{4093, 4100, 1, false}, {1021, 37, 0, false}, {1021, 401, 1, true}}) {
    const std::size_t pixels = std::size_t(c.width) * std::size_t(c.height);
    std::vector<unsigned char> image(3 * pixels);
    std::mt19937 random(7);
    for (std::size_t k = 0; k < pixels; ++k) {
      uint32_t colour = c.expected == 1 ? uint32_t(k) & 0xffffffu : uint32_t(random()) & 0x0f0f1fu;
      if (c.sparse) colour = random() % 150 == 0 ? uint32_t(random()) & 0x0f0f1fu : 0;
      image[3 * k] = uint8_t(colour >> 16), image[3 * k + 1] = uint8_t(colour >> 8), image[3 * k + 2] = uint8_t(colour);
    }
    ASSERT_GE(pixels, c.expected == 1 && !c.sparse ? std::size_t(1) << 24 : 0u);
    // The same picture blue first, as a 24-bit BMP holds it, gives the same mask.
    const std::vector<unsigned char> swapped = blueFirst(image);
    for (const image::ChannelOrder order : {image::ChannelOrder::RedFirst, image::ChannelOrder::BlueFirst}) {
      SCOPED_TRACE(order == image::ChannelOrder::BlueFirst ? "blue first" : "red first");
      BitMatrix *m = bitMatrixCreate(c.width, c.height);
      const std::size_t store = bitMatrixStoreSize(c.width, c.height);
      std::memset(m->bits, 0xa5, store);
      buildMask(c.width, c.height, (order == image::ChannelOrder::BlueFirst ? swapped : image).data(), 1, c.expected,
                m, order);
      std::size_t wrong = 0, lit = 0;
      for (std::size_t k = 0; k < pixels; ++k) {
        const int bit = (m->bits[k / 8] >> (7 - k % 8)) & 1;
        const bool bright = luminance(&image[3 * k]) >= 1;
        lit += bright;
        wrong += bit != (int(bright) == c.expected ? 1 : 0);
      }
      EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height;
      EXPECT_GT(lit, 0u);
      EXPECT_LT(lit, pixels);
      // The bits after the last pixel belong to no pixel and are left alone.
      for (std::size_t k = pixels; k < 8 * store; ++k)
        ASSERT_EQ((m->bits[k / 8] >> (7 - k % 8)) & 1, (0xa5 >> (7 - k % 8)) & 1);
      bitMatrixFree(m);
    }
  }
}

TEST(StripecodeColor, DistanceAndNearest) {
  const unsigned char black[3] = {0, 0, 0}, white[3] = {255, 255, 255}, p[3] = {3, 4, 0};
  EXPECT_EQ(colorDistance(black, white), std::sqrt(3.0 * 255 * 255));
  EXPECT_EQ(colorDistance(black, p), 5.0);
  const unsigned char colors[3][3] = {{10, 0, 0}, {0, 10, 0}, {0, 0, 3}};
  const unsigned char q[3] = {5, 5, 0};
  EXPECT_EQ(nearestColor(colors, 3, q), 1);       // tie between 1 and 2: the lower index
  EXPECT_EQ(nearestColor(colors + 1, 2, q), 1);   // relative to the array given
  EXPECT_EQ(nearestColor(colors, 3, black), 3);
  EXPECT_EQ(nearestColor(colors, 0, q), 0);
}

TEST(StripecodeColor, ClassifyWithTiesAndPalettes) {
  struct Case {
    int b;
    Rgb pixel;
    int expected;
  };
  const std::vector<Case> cases{
      {3, {128, 128, 0}, 1}, {3, {0, 0, 0}, 1},     {3, {0, 210, 200}, 2},   {4, {0, 210, 200}, 2},
      {6, {0, 210, 200}, 4}, {4, {200, 0, 200}, 4}, {6, {200, 0, 200}, 5},   {3, {200, 0, 200}, 1},
      {6, {250, 240, 10}, 6}, {3, {10, 20, 200}, 3}, {5, {255, 0, 0}, -1},   {0, {0, 0, 0}, -1}};
  for (const Case &c : cases) {
    const unsigned char px[3] = {c.pixel.r, c.pixel.g, c.pixel.b};
    EXPECT_EQ(classifyColor(c.b, px), c.expected)
        << "b=" << c.b << " (" << int(c.pixel.r) << "," << int(c.pixel.g) << "," << int(c.pixel.b) << ")";
  }
}

TEST(StripecodeColor, PaletteIndexExactOnly) {
  struct Case {
    int b;
    Rgb color;
    int expected;
  };
  for (const Case &c : std::vector<Case>{{3, {0, 0, 255}, 3}, {4, {255, 0, 255}, 4}, {6, {255, 0, 255}, 5},
                                         {6, {255, 255, 0}, 6}, {3, {255, 0, 254}, 0}, {3, {255, 0, 255}, 0},
                                         {5, {255, 0, 0}, 0}})
    EXPECT_EQ(paletteIndex(c.b, c.color.r, c.color.g, c.color.b), c.expected) << c.b;
}

}  // namespace

namespace {

TEST(StripecodeContrast, LargestChannelDifference) {
  struct Case {
    Rgb a, b;
    int contrast;
  };
  for (const Case &c : std::vector<Case>{{{200, 10, 10}, {10, 200, 200}, 190},
                                         {{0, 0, 0}, {0, 0, 0}, 0},
                                         {{255, 0, 0}, {0, 255, 255}, 255},
                                         {{40, 40, 40}, {40, 47, 35}, 7},  // the sign does not matter
                                         {{13, 13, 13}, {13, 13, 13}, 0}}) {
    const unsigned char a[3] = {c.a.r, c.a.g, c.a.b}, b[3] = {c.b.r, c.b.g, c.b.b};
    EXPECT_EQ(pixelContrast(a, b), c.contrast);
    EXPECT_EQ(pixelContrast(b, a), c.contrast);
  }
}

// Histograms by their non-empty bins.
std::vector<long> histogramOf(const std::vector<std::pair<int, long>> &bins) {
  std::vector<long> h(256, 0);
  for (const auto &[bin, count] : bins) h[bin] = count;
  return h;
}

TEST(StripecodeContrast, ThresholdFromTheBackgroundNoise) {
  std::vector<long> wideNoise(256, 0);
  for (int c = 0; c < 256; ++c) wideNoise[c] = c < 100 ? 1000 : 5000;
  struct Case {
    const char *what;
    std::vector<long> histogram;
    int threshold;
  };
  const std::vector<Case> cases = {
      {"no pixels", {}, kMinAutoContrast},
      {"empty bins", std::vector<long>(256, 0), kMinAutoContrast},
      // A noise-free background: all of it at 0, the object far above.
      {"clean", histogramOf({{0, 700000}, {1, 40}, {9, 30}, {120, 5000}, {218, 9000}}), 2},
      // Noise: the peak at 2, its tail ends at 7 (the first bin with at most
      // a hundredth of the peak).  Dim stripes at 30 and bright ones at 200
      // do not move it.
      {"noisy", histogramOf({{0, 50000}, {1, 180000}, {2, 230000}, {3, 160000}, {4, 80000}, {5, 27000},
                             {6, 7000}, {7, 1400}, {8, 250}, {9, 60}, {10, 30}, {30, 8000}, {200, 9000}}),
       7},
      // A dark, textured object: its dimmest lit pixels (a few hundred to a
      // thousand in every bin from 9 on) join the noise's tail, which never
      // falls to a thousandth of the peak; the hundredth is reached at 8,
      // where the noise ends, and the dim object is kept.
      {"dim object", [] {
         std::vector<long> h = histogramOf({{0, 4700}, {1, 98000}, {2, 222000}, {3, 218000}, {4, 129000},
                                            {5, 54000}, {6, 17000}, {7, 4600}, {8, 1300}});
         for (int c = 9; c < 100; ++c) h[c] = 300 + 700 * (c % 3);
         return h;
       }(),
       8},
      // A bright object filling the picture: nothing below the search limit.
      {"no background", histogramOf({{150, 10000}, {220, 40000}}), kMinAutoContrast},
      // Noise so wide its tail passes the limit: capped.
      {"very noisy", wideNoise, kContrastSearchLimit},
  };
  for (const Case &c : cases) EXPECT_EQ(contrastThreshold(c.histogram), c.threshold) << c.what;
}

TEST(StripecodeContrast, HistogramCountsEveryPixel) {
  // Pattern and negative of a 2 x 2 picture with contrasts 0, 5, 255, 5.
  const std::vector<unsigned char> pattern{10, 10, 10, 5, 0, 0, 255, 0, 0, 0, 9, 0};
  const std::vector<unsigned char> negative{10, 10, 10, 0, 0, 0, 0, 255, 255, 0, 4, 0};
  const std::vector<long> h = contrastHistogram(2, 2, pattern.data(), negative.data());
  ASSERT_EQ(h.size(), 256u);
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[5], 2);
  EXPECT_EQ(h[255], 1);
  EXPECT_TRUE(contrastHistogram(0, 3, pattern.data(), negative.data()).empty());
}

TEST(StripecodeContrast, MaskAtTheThresholdAndWhereTheNegativeIsBlack) {
  // One row of 11 pixels: the pattern differs from its negative by x grey
  // levels in green; pixel 10's negative is black (its contrast is 255).
  const int w = 11, h = 1;
  std::vector<unsigned char> pattern(w * 3, 60), negative(w * 3, 60);
  for (int x = 0; x < 10; ++x) pattern[3 * x + 1] = static_cast<unsigned char>(60 + x);
  pattern[30] = pattern[31] = pattern[32] = 255;
  negative[30] = negative[31] = negative[32] = 0;
  for (const int threshold : {1, 5, 9}) {
    BitMatrix *m = bitMatrixCreate(w, h);
    std::memset(m->bits, 0xff, bitMatrixStoreSize(w, h));  // every bit must be written
    buildContrastMask(w, h, pattern.data(), negative.data(), threshold, m);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(bitMatrixGet(m, x, 0), x >= threshold ? 1 : 0) << x << " at " << threshold;
    EXPECT_EQ(bitMatrixGet(m, 10, 0), 0) << "black negative at " << threshold;
    bitMatrixFree(m);
  }
}

// The one-pass mask against the two-pass functions: every one of the 2^24
// negative colours once (the luminance test near black is exact), over a
// pattern of random colours, at the found threshold, at fixed ones, and on
// sizes whose pixel count leaves a partial last mask byte; its bits past the
// picture stay as they were.
TEST(StripecodeContrast, OnePassGivesTheTwoPassMaskAndThreshold) {
  struct Size {
    int width, height;
  };
  std::mt19937 random(3);
  for (const Size size : {Size{4096, 4096}, Size{37, 11}, Size{5, 1}, Size{64, 3}}) {
    const std::size_t pixels = std::size_t(size.width) * size.height;
    std::vector<unsigned char> pattern(3 * pixels), negative(3 * pixels);
    for (std::size_t k = 0; k < pixels; ++k) {
      const uint32_t colour = size.width == 4096 ? uint32_t(k) : uint32_t(random()) % 24u;  // near black
      negative[3 * k] = colour & 255, negative[3 * k + 1] = (colour >> 8) & 255, negative[3 * k + 2] = colour >> 16;
      for (int ch = 0; ch < 3; ++ch) {
        const int noise = int(random() % 40) - 20;
        pattern[3 * k + ch] = static_cast<unsigned char>(std::clamp(negative[3 * k + ch] + noise, 0, 255));
      }
      if (random() % 3 == 0) pattern[3 * k + random() % 3] = static_cast<unsigned char>(random());
    }
    const int found = contrastThreshold(contrastHistogram(size.width, size.height, pattern.data(), negative.data()));
    std::vector<unsigned char> scratch(2 * pixels);
    const std::vector<unsigned char> patternBlueFirst = blueFirst(pattern), negativeBlueFirst = blueFirst(negative);
    for (const int asked : {0, 1, 7, found, 200}) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " threshold " << asked);
      const int expectedThreshold = asked == 0 ? found : asked;
      BitMatrix *twoPass = bitMatrixCreate(size.width, size.height), *onePass = bitMatrixCreate(size.width, size.height);
      const std::size_t store = bitMatrixStoreSize(size.width, size.height);
      std::memset(twoPass->bits, 0x5a, store);
      std::memset(onePass->bits, 0x5a, store);
      buildContrastMask(size.width, size.height, pattern.data(), negative.data(), expectedThreshold, twoPass);
      EXPECT_EQ(buildContrastMaskInOnePass(size.width, size.height, pattern.data(), negative.data(), asked,
                                           scratch.data(), onePass),
                expectedThreshold);
      EXPECT_EQ(std::memcmp(twoPass->bits, onePass->bits, store), 0);
      // The same photographs blue first: the same threshold and mask.
      BitMatrix *swapped = bitMatrixCreate(size.width, size.height);
      std::memset(swapped->bits, 0x5a, store);
      EXPECT_EQ(buildContrastMaskInOnePass(size.width, size.height, patternBlueFirst.data(),
                                           negativeBlueFirst.data(), asked, scratch.data(), swapped,
                                           image::ChannelOrder::BlueFirst),
                expectedThreshold);
      EXPECT_EQ(std::memcmp(twoPass->bits, swapped->bits, store), 0);
      bitMatrixFree(swapped);
      bitMatrixFree(twoPass);
      bitMatrixFree(onePass);
    }
  }
}

}  // namespace

}  // namespace stripecode
