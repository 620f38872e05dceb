// Colour sampling on hand-made photographs: bilinear between pixel centres,
// clamped at the edges, the pattern and its negative added and clamped.
#include <gtest/gtest.h>

#include "model/colour.h"

#include <algorithm>
#include <cmath>

#include "geometry/lens.h"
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
  tests::TempDir tmp;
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

// Photographs through a lens: each pixel of the photograph holds, in red and
// green, the pinhole pixel the lens bent onto it (found backwards from the
// photograph, lens.h's idealFromPhotograph).  A point's colour sampled
// through the lens gives back the pinhole pixel it projects to; sampled
// straight at the pinhole pixel it is the colour of another place, pixels
// away toward the picture's edges.
TEST(ModelColour, SeenThroughTheLensWhereTheLensBentThePhotograph) {
  geometry::Camera camera;  // at the origin, looking along -z
  camera.pinhole = geometry::centredPinhole(300, 320, 240);
  const geometry::Pinhole &pinhole = camera.pinhole;
  geometry::Lens lens = geometry::idealLens(pinhole);
  lens.k1 = -0.25;
  lens.k2 = 0.1;
  geometry::Camera withLens = camera;
  withLens.lens = lens;
  const double xScale = 255.0 / (pinhole.width - 1), yScale = 255.0 / (pinhole.height - 1);
  model::RgbImage positive, negative;
  positive.width = negative.width = pinhole.width;
  positive.height = negative.height = pinhole.height;
  negative.rgb.assign(size_t(pinhole.width) * pinhole.height * 3, 0);
  for (int y = 0; y < pinhole.height; ++y)
    for (int x = 0; x < pinhole.width; ++x) {
      geometry::BufferPixel ideal;
      ASSERT_TRUE(geometry::idealFromPhotograph(lens, pinhole, {double(x), double(y)}, &ideal));
      for (double v : {ideal.x * xScale, ideal.y * yScale, 0.0})
        positive.rgb.push_back((unsigned char)std::clamp(std::lround(v), 0L, 255L));
    }
  double worstThrough = 0, sumStraight = 0;
  int points = 0;
  for (int v = 30; v <= 210; v += 30)
    for (int u = 30; u <= 290; u += 40) {
      // The world point the pinhole sees at (u, v), 1 m away.
      const Eigen::Vector3d world((u - pinhole.cx) / pinhole.focalPx * 1000, (v - pinhole.cy) / pinhole.focalPx * 1000,
                                  -1000);
      const auto through = model::colourSeen(positive, negative, withLens, world);
      const auto straight = model::colourSeen(positive, negative, camera, world);
      ASSERT_TRUE(through && straight);
      worstThrough = std::max(worstThrough, std::hypot((*through)[0] / xScale - u, (*through)[1] / yScale - v));
      sumStraight += std::hypot((*straight)[0] / xScale - u, (*straight)[1] / yScale - v);
      ++points;
    }
  EXPECT_LT(worstThrough, 1.0);  // the colours' 8-bit steps: 1.25 px along x, 0.94 px along y
  EXPECT_GT(sumStraight / points, 2.5);  // 3.4 px on average over the grid
  // Behind the camera nothing is seen.
  EXPECT_FALSE(model::colourSeen(positive, negative, withLens, Eigen::Vector3d(0, 0, 1000)));
}

}  // namespace
