// The lens model: its worked values in both pixel frames, the inverse, and the
// lens error between two lenses.
#include "geometry/lens.h"

#include <cmath>

#include <gtest/gtest.h>

namespace geometry {

namespace {

using geometry::BufferPixel;
using geometry::Lens;

geometry::Lens strongLens(const geometry::Pinhole &k) {
  Lens l = geometry::idealLens(k);
  l.k1 = -0.25;
  l.k2 = 0.1;
  l.p1 = 0.001;
  l.p2 = -0.0015;
  l.k3 = -0.01;
  return l;
}

TEST(GeometryLens, IdealLensLeavesEveryPixelWhereItIs) {
  const geometry::Pinhole k = geometry::centredPinhole(900, 1025, 769);
  const Lens l = geometry::idealLens(k);
  EXPECT_FALSE(geometry::hasDistortion(l));
  EXPECT_EQ(l.cu, 512);
  EXPECT_EQ(l.cv, 768 - 384);  // the buffer's centre row counted from the top
  const BufferPixel p = geometry::photographFromIdeal(l, k, {3.5, 700.25});
  EXPECT_NEAR(p.x, 3.5, 1e-9);
  EXPECT_NEAR(p.y, 700.25, 1e-9);
}

// A camera's lens: none by default, a lens once it has its photographs' size,
// distorting or not; the camera type starts without one.
TEST(GeometryLens, NoLensIsTheAllZeroLens) {
  const geometry::Pinhole k = geometry::centredPinhole(900, 1025, 769);
  struct Row {
    const char *name;
    Lens lens;
    bool isLens, distorts;
  };
  Lens sizeOnlyWide = Lens{};
  sizeOnlyWide.width = 1025;  // no height: not the size of a photograph
  const Row rows[] = {
      {"none", Lens{}, false, false},
      {"ideal", geometry::idealLens(k), true, false},
      {"strong", strongLens(k), true, true},
      {"width alone", sizeOnlyWide, false, false},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(geometry::isLens(row.lens), row.isLens) << row.name;
    EXPECT_EQ(geometry::hasDistortion(row.lens), row.distorts) << row.name;
  }
  EXPECT_FALSE(geometry::isLens(geometry::Camera{}.lens));
}

// Radial distortion pulls a corner toward the centre along its own diagonal;
// the tangential p1 moves a point down the picture (OpenCV's y) by p1 (r2 + 2 y^2),
// which is up the buffer's rows read from the bottom.
TEST(GeometryLens, WorkedValuesInBufferPixels) {
  const geometry::Pinhole k = geometry::centredPinhole(1000, 1000, 800);
  Lens radial = geometry::idealLens(k);
  radial.k1 = -0.1;
  // Ideal point 300 px right and 200 px up the buffer from the centre: OpenCV
  // normalised (0.3, -0.2), r2 = 0.13, radial factor 0.987.
  const BufferPixel p = geometry::photographFromIdeal(radial, k, {800, 600});
  EXPECT_NEAR(p.x, 500 + 300 * 0.987, 1e-9);
  EXPECT_NEAR(p.y, 400 + 200 * 0.987, 1e-9);

  Lens tangential = geometry::idealLens(k);
  tangential.p1 = 0.01;
  const BufferPixel q = geometry::photographFromIdeal(tangential, k, {500, 400});
  EXPECT_NEAR(q.x, 500, 1e-12);
  EXPECT_NEAR(q.y, 400, 1e-12);
  // At (0, 0.3) normalised down the picture: yd = 0.3 + 0.01 * (0.09 + 0.18).
  const BufferPixel r = geometry::photographFromIdeal(tangential, k, {500, 100});
  EXPECT_NEAR(r.y, 400 - 1000 * (0.3 + 0.01 * 0.27), 1e-9);
}

TEST(GeometryLens, InverseReturnsTheIdealPixelOverTheWholePicture) {
  const geometry::Pinhole k = geometry::centredPinhole(927, 1024, 768);
  Lens l = strongLens(k);
  l.cu += 6.5;  // a principal point off the centre
  l.cv -= 4;
  for (double y = 0; y <= 767; y += 767.0 / 6)
    for (double x = 0; x <= 1023; x += 1023.0 / 8) {
      BufferPixel ideal;
      ASSERT_TRUE(geometry::idealFromPhotograph(l, k, {x, y}, &ideal)) << x << " " << y;
      const BufferPixel back = geometry::photographFromIdeal(l, k, ideal);
      EXPECT_NEAR(back.x, x, 1e-7);
      EXPECT_NEAR(back.y, y, 1e-7);
    }
}

TEST(GeometryLens, LensDifferenceIsTheLargestDisplacementOverThePicture) {
  const geometry::Pinhole k = geometry::centredPinhole(1000, 1001, 801);
  const Lens truth = strongLens(k);
  EXPECT_EQ(geometry::lensDifferencePx(truth, truth, k), 0);
  Lens shifted = truth;
  shifted.cu += 0.25;  // every pixel moves by a quarter pixel
  EXPECT_NEAR(geometry::lensDifferencePx(shifted, truth, k), 0.25, 1e-9);
  // k1 alone: the largest difference is at the corners, r2 = 0.25 + 0.16.
  Lens a = geometry::idealLens(k), b = a;
  b.k1 = 0.001;
  EXPECT_NEAR(geometry::lensDifferencePx(a, b, k), 1000 * std::sqrt(0.41) * 0.001 * 0.41, 1e-9);
}

}  // namespace

}  // namespace geometry
