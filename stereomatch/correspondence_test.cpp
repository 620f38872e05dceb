#include "stereomatch/correspondence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "stereomatch/epipolar.h"
#include "scan/stripe_mark.h"
#include "tests/test_scene.h"

using tests::makeTestScene;
using tests::renderStripeImage;
using tests::TestScene;

namespace stereomatch {

using geometry::matCreate;
using geometry::Matrix4;
using geometry::Point3;
using geometry::vecCreate;

namespace {

// A fundamental matrix whose line is (a, b, c) + y' * (0, by, 0) for every
// query: column 2 of the block holds (a, b, c), element (2, 1) adds the
// query's own y' to c.
struct LineMatrix {
  float m[16] = {0};
  LineMatrix(float a, float b, float c, float queryWeight = 0) {
    m[8] = a, m[9] = b, m[10] = c, m[6] = queryWeight, m[15] = 1;
  }
};

struct Image {
  int W, H;
  std::vector<unsigned char> px;
  Image(int w, int h) : W(w), H(h), px(static_cast<size_t>(w) * h * 3, 0) {}
  void set(int x, int row, int r, int g, int b) {
    unsigned char *p = &px[(static_cast<size_t>(row) * W + x) * 3];
    p[0] = r, p[1] = g, p[2] = b;
  }
};

// Both searches, which must agree, on one query.
Point3 search(const float *F, int code, Point3 q, const Image &img) {
  Point3 walk = findStripeMatch(F, code, q, img.W, img.H, img.px.data());
  StripeIndex index;
  buildStripeIndex(index, img.px.data(), img.W, img.H);
  Point3 fast = findStripeMatchIndexed(F, code, q, index);
  EXPECT_EQ(walk.x, fast.x);
  EXPECT_EQ(walk.y, fast.y);
  if (walk.x != -1) {
    EXPECT_EQ(walk.z, fast.z);
  }
  return walk;
}

TEST(StereoCorrespondence, WalkCases) {
  struct Mark {
    int x, row, r, g, b;
  };
  struct Case {
    const char *name;
    LineMatrix F;
    int code;
    float queryRow;
    std::vector<Mark> marks;
    float x, y, z;  // expected; x = -1: none
  };
  const int W = 64, H = 480;
  const Case cases[] = {
      {"flat line y' = 100 walks row 380; first column wins", LineMatrix(0, -1, 100), 7, 0,
       {{20, 380, 255, 30, 7}, {10, 380, 255, 40, 7}, {5, 379, 255, 1, 7}}, 10, 380, 40},
      {"red byte required", LineMatrix(0, -1, 100), 7, 0,
       {{5, 380, 0, 10, 7}, {12, 380, 255, 60, 7}}, 12, 380, 60},
      {"code 0 is a code", LineMatrix(0, -1, 100), 0, 0, {{33, 380, 255, 100, 0}}, 33, 380, 100},
      {"crossing without code never matches", LineMatrix(0, -1, 100), 255, 0,
       {{3, 380, 0, 255, 255}}, -1, -1, 0},
      {"a decoded code 255 does", LineMatrix(0, -1, 100), 255, 0,
       {{3, 380, 0, 255, 255}, {9, 380, 255, 5, 255}}, 9, 380, 5},
      {"y' = 0 is row H: outside", LineMatrix(0, -1, 0), 7, 0, {{1, 479, 255, 1, 7}}, -1, -1, 0},
      {"y' = H is row 0", LineMatrix(0, -1, 480), 7, 0, {{1, 0, 255, 1, 7}}, 1, 0, 1},
      {"y' = H + 1 is outside", LineMatrix(0, -1, 481), 7, 0, {{1, 0, 255, 1, 7}}, -1, -1, 0},
      {"sloped: rows 478 478 477 477 476, only the sampled row counts", LineMatrix(0.25f, -0.5f, 1),
       9, 0, {{1, 477, 255, 1, 9}, {3, 477, 255, 2, 9}}, 3, 477, 2},
      {"b = 0 finds nothing", LineMatrix(1, 0, 5), 7, 0, {{5, 100, 255, 1, 7}}, -1, -1, 0},
      {"code 256 never matches", LineMatrix(0, -1, 100), 256, 0, {{10, 380, 255, 1, 0}}, -1, -1, 0},
      {"query row measured from H", LineMatrix(0, -1, 0, 1), 4, 123, {{50, 123, 255, 7, 4}}, 50,
       123, 7},
  };
  for (const Case &k : cases) {
    Image img(W, H);
    for (const Mark &m : k.marks) img.set(m.x, m.row, m.r, m.g, m.b);
    SCOPED_TRACE(k.name);
    Point3 p = search(k.F.m, k.code, Point3{17, k.queryRow, 0}, img);
    EXPECT_EQ(p.x, k.x);
    EXPECT_EQ(p.y, k.y);
    if (k.x != -1) {
      EXPECT_EQ(p.z, k.z);
    }
  }
}

TEST(StereoCorrespondence, IndexEqualsWalkOnRandomImages) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  int matches = 0, queries = 0;
  for (int image = 0; image < 20; ++image) {
    int W = 40 + rng() % 300, H = 30 + rng() % 200;
    Image img(W, H);
    // Dense marks with few codes, so that lines meet many candidates.
    for (int row = 0; row < H; ++row)
      for (int x = 0; x < W; ++x)
        if (unit(rng) < 0.2)
          img.set(x, row, unit(rng) < 0.9 ? 255 : 0, rng() % 101, rng() % 6);
    StripeIndex index;
    buildStripeIndex(index, img.px.data(), W, H);
    for (int q = 0; q < 400; ++q) {
      // Lines through a point near the image at any angle, steep ones included.
      double th = unit(rng) * M_PI, x0 = unit(rng) * W, y0 = unit(rng) * H * 1.2;
      float a = static_cast<float>(std::sin(th)), b = static_cast<float>(-std::cos(th));
      if (q % 50 == 0) b = 0;
      LineMatrix F(a, b, static_cast<float>(-(a * x0 + b * y0)));
      int code = rng() % 7;
      Point3 query = {static_cast<float>(rng() % W), static_cast<float>(rng() % H), 0};
      Point3 walk = findStripeMatch(F.m, code, query, W, H, img.px.data());
      Point3 fast = findStripeMatchIndexed(F.m, code, query, index);
      ASSERT_EQ(walk.x, fast.x) << image << " " << q;
      ASSERT_EQ(walk.y, fast.y) << image << " " << q;
      if (walk.x != -1) {
        ASSERT_EQ(walk.z, fast.z);
      }
      matches += walk.x != -1;
      ++queries;
    }
  }
  // Both outcomes occur often enough for the comparison to mean something.
  EXPECT_GT(matches, queries / 10);
  EXPECT_LT(matches, queries * 9 / 10);
}

TEST(StereoCorrespondence, IndexEqualsWalkOnARenderedScene) {
  TestScene s = makeTestScene(320, 240);
  const geometry::Pinhole &k1 = s.cam1.pinhole, &k2 = s.cam2.pinhole;
  Matrix4 F = computeFundamental(intrinsicMatrix(k1.focalPx, k1.width, k1.height, k2.height),
                                 s.cam1.pose.camFromWorld, s.cam1.pose.centreWorld,
                                 intrinsicMatrix(k2.focalPx, k2.width, k2.height, k2.height),
                                 s.cam2.pose.camFromWorld, s.cam2.pose.centreWorld);
  float Fs[16];
  for (int i = 0; i < 16; ++i) Fs[i] = static_cast<float>(F.m[i]);
  std::vector<unsigned char> img1 = renderStripeImage(s, 1, 30);
  std::vector<unsigned char> img2 = renderStripeImage(s, 2, 30);
  StripeIndex index;
  buildStripeIndex(index, img2.data(), k2.width, k2.height);
  int queries = 0, matches = 0;
  for (int y = 0; y < k1.height; ++y)
    for (int x = 0; x < k1.width; ++x) {
      const unsigned char *p = &img1[(static_cast<size_t>(y) * k1.width + x) * 3];
      if (!scan::isBoundaryMark(p)) continue;
      Point3 q = {static_cast<float>(x), static_cast<float>(y), 0};
      Point3 walk = findStripeMatch(Fs, scan::markCode(p), q, k2.width, k2.height, img2.data());
      Point3 fast = findStripeMatchIndexed(Fs, scan::markCode(p), q, index);
      ASSERT_EQ(walk.x, fast.x);
      ASSERT_EQ(walk.y, fast.y);
      ASSERT_EQ(walk.z, fast.z);
      ++queries;
      matches += walk.x != -1;
    }
  EXPECT_GT(queries, 1000);
  EXPECT_GT(matches, queries * 8 / 10);
}

// A slanted line, y' = 0.1 x + 500 (buffer row 268 - 0.1 x in an image of
// height 768), across a boundary curve of code 7 that leans 0.21 columns a
// row, marked on every row at its column to the hundredth: they meet at
// x = (300.37 + 0.21 * 68) / 1.021 = 308.1783, row 268 - x / 10 = 237.1822.
// The walk takes the mark of one whole row, 0.8 px off in the row; the
// precise partner is the crossing itself.  With the mark of one of the two
// rows missing there is no precise partner.
TEST(StripeCorrespondencePrecise, SlantedLineMeetsTheBoundaryCurve) {
  const int W = 640, H = 768;
  const LineMatrix F(0.1f, -1.0f, 500.0f);
  const double trueColumn = (300.37 + 0.21 * 68) / 1.021, trueRow = 268 - trueColumn / 10;
  for (const bool gap : {false, true}) {
    Image img(W, H);
    for (int r = 150; r < 300; ++r) {
      if (gap && r == 237) continue;
      const long hundredths = std::lround((300.37 + 0.21 * (r - 200)) * 100);
      img.set(int(hundredths / 100), r, 255, int(hundredths % 100), 7);
    }
    const Point3 walk = findStripeMatch(F.m, 7, Point3{50, 400, 0}, W, H, img.px.data());
    ASSERT_GE(walk.x, 0);
    const PrecisePartner p = findPrecisePartner(F.m, 7, 50.25, 400, walk, W, H, img.px.data());
    if (gap) {
      EXPECT_FALSE(p.found);
      continue;
    }
    ASSERT_TRUE(p.found);
    EXPECT_NEAR(p.column, trueColumn, 1e-3);
    EXPECT_NEAR(p.row, trueRow, 1e-3);
    // The walk's own pair is farther off: the whole row above the line.
    EXPECT_GT(std::fabs(walk.y - trueRow), 0.5);
    // Another code, or a walk answer that found nothing, gives no partner.
    EXPECT_FALSE(findPrecisePartner(F.m, 8, 50.25, 400, walk, W, H, img.px.data()).found);
    EXPECT_FALSE(findPrecisePartner(F.m, 7, 50.25, 400, Point3{-1, -1, 0}, W, H, img.px.data()).found);
  }
}

}  // namespace

}  // namespace stereomatch
