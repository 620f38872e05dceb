#include "preprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Rgb {
  unsigned char r, g, b;
};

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
  for (int expected : {1, 0}) {
    BitMatrix *m = bitMatrixCreate(3, 2);
    buildMask(3, 2, image.data(), 1, expected, m);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(bitMatrixGet(m, x, y), expected ? usable[y][x] : 1 - usable[y][x]) << x << "," << y;
    bitMatrixFree(m);
  }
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
