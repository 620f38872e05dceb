// Colour sampling on hand-made photographs: bilinear between pixel centres,
// clamped at the edges, the pattern and its negative added and clamped.
#include <gtest/gtest.h>

#include "model/colour.h"
#include "image/image.h"
#include "tests/support.h"

namespace {

// A 3 x 2 picture, row 0 = bottom: red ramps along x, green along y.
model::RgbImage ramp() {
  model::RgbImage im;
  im.width = 3;
  im.height = 2;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (unsigned char v : {(unsigned char)(10 + 100 * x), (unsigned char)(20 + 200 * y), (unsigned char)7})
        im.rgb.push_back(v);
  return im;
}

struct SampleRow {
  double u, v;
  double r, g;
};

TEST(ModelColour, BilinearBetweenPixelCentresAndClampedAtTheEdges) {
  const model::RgbImage im = ramp();
  const SampleRow rows[] = {
      {0, 0, 10, 20},        // a pixel centre
      {2, 1, 210, 220},      // the far corner
      {0.5, 0, 60, 20},      // half way along x
      {1.25, 0.75, 135, 170},// both axes
      {-3, -2, 10, 20},      // beyond the bottom-left corner: the corner pixel
      {9, 0.5, 210, 120},    // beyond the right edge
  };
  for (const SampleRow &row : rows) {
    const Eigen::Vector3d c = model::sampleBilinear(im, row.u, row.v);
    EXPECT_NEAR(c[0], row.r, 1e-9) << row.u << "," << row.v;
    EXPECT_NEAR(c[1], row.g, 1e-9) << row.u << "," << row.v;
    EXPECT_NEAR(c[2], 7, 1e-9);
  }
}

TEST(ModelColour, PatternAndNegativeAddUpAndClamp) {
  model::RgbImage pos = ramp(), neg = ramp();
  for (unsigned char &b : neg.rgb) b = 255 - b;
  // Pattern + negative is plain light: 255 everywhere, whatever the pattern.
  const Eigen::Vector3d white = model::plainLightColour(pos, neg, 1.3, 0.4);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(white[k], 255, 1e-9);
  // Two bright pictures clamp at 255.
  const Eigen::Vector3d sum = model::plainLightColour(pos, pos, 2, 1);
  EXPECT_NEAR(sum[0], 255, 1e-9);  // 210 + 210
  EXPECT_NEAR(sum[2], 14, 1e-9);
}

TEST(ModelColour, PhotographReadThroughTheImageLayerKeepsRowZeroAtTheBottom) {
  TempDir tmp;
  const model::RgbImage im = ramp();
  const std::string path = tmp / "p.bmp";
  ASSERT_TRUE(saveImage(path.c_str(), im.rgb.data(), im.height, im.width));
  const auto back = model::loadRgbImage(path);
  ASSERT_TRUE(back) << back.reason();
  EXPECT_EQ(back.value.width, 3);
  EXPECT_EQ(back.value.height, 2);
  EXPECT_EQ(back.value.rgb, im.rgb);
  const auto missing = model::loadRgbImage(tmp / "none.bmp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.reason(), "cannot load " + tmp / "none.bmp");
}

}  // namespace
