#include "stereomatch/dense_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "stereomatch/epipolar.h"
#include "geometry/matrix.h"
#include "tests/test_scene.h"

using tests::makeTestScene;
using tests::renderStripeImage;
using tests::TestScene;

namespace stereomatch {

namespace {

using dense::DenseMatch;
using dense::ProjectorCoordinates;

// A fundamental matrix whose line is (a, b, c) for every query: column 2 of
// the block holds (a, b, c); element (2, 1) adds the query's own y' to c.
struct LineMatrix {
  float m[16] = {0};
  LineMatrix(float a, float b, float c, float queryWeight = 0) {
    m[8] = a, m[9] = b, m[10] = c, m[6] = queryWeight, m[15] = 1;
  }
};

ProjectorCoordinates blank(int W, int H) {
  ProjectorCoordinates pc;
  pc.width = W;
  pc.height = H;
  pc.u.assign(static_cast<size_t>(W) * H, NAN);
  pc.subpixel.assign(static_cast<size_t>(W) * H, 0);
  return pc;
}

// Both searches, which must agree bit for bit, on one query.
DenseMatch search(const float *F, float u1, double x1, int y1, const ProjectorCoordinates &pc,
                  double maxStep = 0.5) {
  DenseMatch walk = dense::findDenseMatch(F, u1, x1, y1, pc, maxStep);
  dense::DenseIndex index = dense::buildDenseIndex(pc, maxStep);
  DenseMatch fast = dense::findDenseMatchIndexed(F, u1, x1, y1, index);
  EXPECT_EQ(walk.found, fast.found);
  if (walk.found && fast.found) {
    EXPECT_EQ(walk.column, fast.column);
    EXPECT_EQ(walk.row, fast.row);
    EXPECT_EQ(walk.u, fast.u);
  }
  return walk;
}

// A run of u values on one row: u = u0 + step * (x - x0) for x in [x0, x1].
struct Ramp {
  int row, x0, x1;
  double u0, step;
};

TEST(DenseMatch, WalkCases) {
  const int W = 64, H = 100;
  struct Case {
    const char *name;
    LineMatrix F;
    std::vector<Ramp> ramps;
    float u1;
    bool found;
    double column, row;
    double maxStep = 0.5;
    int queryRow = 5;
  };
  // y' = 40 at every column: buffer row 60.  Row 60's pixel centres are at
  // y' = 40, so the match's row is 60 exactly.
  const LineMatrix flat(0, -1, 40);
  const Case cases[] = {
      {"column interpolated linearly in u", flat, {{60, 10, 30, 3.0, 0.05}}, 3.525f, true, 20.5, 60},
      {"a sample's own value", flat, {{60, 10, 30, 3.0, 0.05}}, 3.5f, true, 20, 60},
      {"the first end of a run", flat, {{60, 10, 30, 3.0, 0.05}}, 3.0f, true, 10, 60},
      {"the last end of a run", flat, {{60, 10, 30, 3.0, 0.05}}, 4.0f, true, 30, 60},
      {"outside the run's values", flat, {{60, 10, 30, 3.0, 0.05}}, 4.01f, false, 0, 0},
      {"falling u", flat, {{60, 10, 30, 4.0, -0.05}}, 3.525f, true, 19.5, 60},
      {"the first bracket by column wins", flat, {{60, 40, 50, 5.0, 0.1}, {60, 5, 15, 5.0, 0.1}}, 5.55f,
       true, 10.5, 60},
      {"only the sampled row counts", flat, {{59, 10, 30, 3.0, 0.05}, {61, 10, 30, 3.0, 0.05}}, 3.5f,
       false, 0, 0},
      {"samples too far apart in u are not joined", flat, {{60, 10, 12, 3.0, 0.6}}, 3.3f, false, 0, 0},
      {"... unless the step allows it", flat, {{60, 10, 12, 3.0, 0.6}}, 3.3f, true, 10.5, 60, 0.7},
      {"a row outside the image has no samples", LineMatrix(0, -1, 0), {{99, 0, 63, 0, 0.1}}, 1.0f,
       false, 0, 0},
      {"b = 0 finds nothing", LineMatrix(1, 0, -20), {{60, 10, 30, 3.0, 0.05}}, 3.5f, false, 0, 0},
      // y' = 40.5 + 0.05 i: rows 60 up to column 9, 59 from column 10 on;
      // the match's row is the line's own at the column.
      {"the pair across a change of row", LineMatrix(0.05f, -1, 40.5f),
       {{60, 0, 9, 2.0, 0.1}, {59, 10, 20, 3.0, 0.1}}, 2.95f, true, 9.5, 100 - (40.5 + 0.05 * 9.5)},
      {"a sloped line, the second row", LineMatrix(0.05f, -1, 40.5f),
       {{60, 0, 9, 2.0, 0.1}, {59, 10, 20, 3.0, 0.1}}, 3.42f, true, 14.2, 100 - (40.5 + 0.05 * 14.2)},
      {"query row measured from H", LineMatrix(0, -1, 0, 1), {{37, 10, 30, 3.0, 0.05}}, 3.5f, true, 20,
       37, 0.5, 37},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ProjectorCoordinates pc = blank(W, H);
    for (const Ramp &r : k.ramps)
      for (int x = r.x0; x <= r.x1; ++x) pc.u[static_cast<size_t>(r.row) * W + x] = static_cast<float>(r.u0 + r.step * (x - r.x0));
    DenseMatch m = search(k.F.m, k.u1, 17, k.queryRow, pc, k.maxStep);
    ASSERT_EQ(m.found, k.found);
    if (!k.found) continue;
    EXPECT_NEAR(m.column, k.column, 1e-4);
    EXPECT_NEAR(m.row, k.row, 1e-4);
    EXPECT_NEAR(m.u, k.u1, 1e-5);
  }
}

// A boundary sample sits at its sub-pixel column, not its centre.
TEST(DenseMatch, BoundarySamplesAtTheirSubpixelColumn) {
  const int W = 40, H = 10;
  ProjectorCoordinates pc = blank(W, H);
  // Boundary 6 at 10.5 and 7 at 20.5 on row 5, as interpolateRow leaves
  // them, and the next stripe's first centre.
  const float row5[] = {6, 6.05f, 6.15f, 6.25f, 6.35f, 6.45f, 6.55f, 6.65f, 6.75f, 6.85f, 7, 7.025f};
  for (int i = 0; i < 12; ++i) pc.u[5 * W + 10 + i] = row5[i];
  pc.subpixel[5 * W + 10] = 50;
  pc.subpixel[5 * W + 20] = 50;
  const LineMatrix F(0, -1, H - 5);
  DenseMatch m = search(F.m, 6.0f, 3, 1, pc);
  ASSERT_TRUE(m.found);
  EXPECT_DOUBLE_EQ(m.column, 10.5);
  m = search(F.m, 6.025f, 3, 1, pc);
  ASSERT_TRUE(m.found);
  EXPECT_NEAR(m.column, 10.75, 1e-5);
  m = search(F.m, 7.0125f, 3, 1, pc);
  ASSERT_TRUE(m.found);
  EXPECT_NEAR(m.column, 20.75, 1e-4);
}

// The index's segments where u starts, stops and ends around blocks of
// samples without u, rows whose width is and is not a multiple of eight.
TEST(DenseMatch, IndexFindsSegmentsBetweenStretchesWithoutU) {
  struct Case {
    int width, from, to;  // u on columns [from, to), NaN elsewhere
  };
  for (const Case &c : {Case{16, 0, 0}, Case{16, 8, 16}, Case{16, 3, 9}, Case{24, 15, 17}, Case{21, 16, 21},
                        Case{21, 0, 8}, Case{8, 7, 8}, Case{9, 6, 9}}) {
    ProjectorCoordinates pc = blank(c.width, 2);
    for (int x = c.from; x < c.to; ++x) pc.u[static_cast<size_t>(c.width) + x] = 1.0f + 0.01f * static_cast<float>(x);
    const dense::DenseIndex index = dense::buildDenseIndex(pc, 0.5);
    ASSERT_EQ(index.rowStart.size(), 3u);
    EXPECT_EQ(index.rowStart[1], 0) << c.width << " " << c.from;
    const bool kept = c.to - c.from >= 2;
    ASSERT_EQ(index.segments.size(), kept ? 1u : 0u) << c.width << " " << c.from << " " << c.to;
    if (kept) {
      EXPECT_EQ(index.segments[0].begin, c.from);
      EXPECT_EQ(index.segments[0].end, c.to - 1);
      EXPECT_TRUE(index.segments[0].ascending);
    }
    EXPECT_EQ(index.lastColumn, c.to > c.from ? c.to - 1 : -1);
  }
}

TEST(DenseMatch, IndexEqualsWalkOnRandomCoordinates) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  int matches = 0, queries = 0;
  for (int image = 0; image < 20; ++image) {
    const int W = 40 + rng() % 300, H = 30 + rng() % 200;
    ProjectorCoordinates pc = blank(W, H);
    // Rows of runs: rising, falling, flat and noisy, with gaps and jumps.
    for (int r = 0; r < H; ++r)
      for (int x = 0; x < W;) {
        const int len = 1 + rng() % 40, kind = rng() % 5;
        double u = unit(rng) * 8, step = (kind == 0 ? 1 : kind == 1 ? -1 : 0) * unit(rng) * 0.3;
        for (int i = 0; i < len && x < W; ++i, ++x) {
          if (kind == 4) continue;  // a stretch without u
          if (kind == 3) u += (unit(rng) - 0.5) * 0.8;
          pc.u[static_cast<size_t>(r) * W + x] = static_cast<float>(u);
          if (rng() % 9 == 0) pc.subpixel[static_cast<size_t>(r) * W + x] = static_cast<std::uint8_t>(rng() % 101);
          u += step;
        }
      }
    const dense::DenseIndex index = dense::buildDenseIndex(pc, 0.5);
    for (int q = 0; q < 300; ++q) {
      // Lines through a point near the image at any angle, steep ones included.
      const double th = unit(rng) * M_PI, x0 = unit(rng) * W, y0 = unit(rng) * H * 1.2;
      float a = static_cast<float>(std::sin(th));
      float b = static_cast<float>(-std::cos(th));
      if (q % 50 == 0) b = 0;
      // Nearly along the rows: runs that reach the image's edge, an end
      // estimated from a huge reciprocal.
      if (q % 50 == 25) a = (q % 100 == 25 ? 1 : -1) * 1e-30f;
      if (q % 50 == 26) a = 1e-6f;
      const LineMatrix F(a, b, static_cast<float>(-(a * x0 + b * y0)));
      const float u1 = static_cast<float>(unit(rng) * 8);
      const double x1 = rng() % W + (rng() % 100) / 100.0;
      const int y1 = static_cast<int>(rng() % H);
      DenseMatch walk = dense::findDenseMatch(F.m, u1, x1, y1, pc, 0.5);
      DenseMatch fast = dense::findDenseMatchIndexed(F.m, u1, x1, y1, index);
      ASSERT_EQ(walk.found, fast.found) << image << " " << q;
      if (walk.found) {
        ASSERT_EQ(walk.column, fast.column) << image << " " << q;
        ASSERT_EQ(walk.row, fast.row);
        ASSERT_EQ(walk.u, fast.u);
      }
      matches += walk.found;
      ++queries;
    }
  }
  EXPECT_GT(matches, queries / 10);
  EXPECT_LT(matches, queries * 9 / 10);
}

// On the rendered scene: the index agrees with the walk on every pixel of
// camera 1 with a u, and most of them find a partner.
TEST(DenseMatch, IndexEqualsWalkOnARenderedScene) {
  TestScene s = makeTestScene(320, 240);
  const geometry::Pinhole &k1 = s.cam1.pinhole, &k2 = s.cam2.pinhole;
  geometry::Matrix4 F = computeFundamental(intrinsicMatrix(k1.focalPx, k1.width, k1.height, k2.height),
                                           s.cam1.pose.camFromWorld, s.cam1.pose.centreWorld,
                                           intrinsicMatrix(k2.focalPx, k2.width, k2.height, k2.height),
                                           s.cam2.pose.camFromWorld, s.cam2.pose.centreWorld);
  float Fs[16];
  for (int i = 0; i < 16; ++i) Fs[i] = static_cast<float>(F.m[i]);
  std::vector<unsigned char> img1 = renderStripeImage(s, 1, 30), img2 = renderStripeImage(s, 2, 30);
  // Every stripe filled, for as many queries as the scene gives.
  dense::ProjectorCoordinateOptions o;
  o.maxWidthRatio = 0;
  o.fillLoneStripes = true;
  ProjectorCoordinates pc1 = dense::computeProjectorCoordinates(img1.data(), k1.width, k1.height, o);
  ProjectorCoordinates pc2 = dense::computeProjectorCoordinates(img2.data(), k2.width, k2.height, o);
  const dense::DenseIndex index = dense::buildDenseIndex(pc2, 0.5);
  int queries = 0, matches = 0;
  for (int y = 0; y < k1.height; ++y)
    for (int x = 0; x < k1.width; ++x) {
      const float u = pc1.u[static_cast<size_t>(y) * k1.width + x];
      if (std::isnan(u)) continue;
      const double x1 = dense::sampleColumn(pc1, x, y);
      DenseMatch walk = dense::findDenseMatch(Fs, u, x1, y, pc2, 0.5);
      DenseMatch fast = dense::findDenseMatchIndexed(Fs, u, x1, y, index);
      ASSERT_EQ(walk.found, fast.found);
      if (walk.found) {
        ASSERT_EQ(walk.column, fast.column);
        ASSERT_EQ(walk.row, fast.row);
      }
      ++queries;
      matches += walk.found;
    }
  EXPECT_GT(queries, 10000);
  EXPECT_GT(matches, queries * 8 / 10);
}

// Camera 2's u leans across the rows, u = (x - 100 - 0.21 (r - 200)) / 20;
// the slanted line y' = 0.1 x + 500 (row 268 - 0.1 x) finds u1 = 10 at
// x = (300 + 0.21 * 68) / 1.021, row 268 - x / 10, where the walk, reading
// u on one whole row, is off by 0.21 columns per row of its error.
TEST(DenseMatch, PreciseMatchAtTheLinesExactRow) {
  const int W = 640, H = 768;
  ProjectorCoordinates pc = blank(W, H);
  for (int r = 150; r < 300; ++r)
    for (int x = 200; x < 500; ++x) pc.u[static_cast<size_t>(r) * W + x] = float((x - 100 - 0.21 * (r - 200)) / 20);
  const LineMatrix F(0.1f, -1.0f, 500.0f);
  const double trueColumn = (300 + 0.21 * 68) / 1.021, trueRow = 268 - trueColumn / 10;
  const DenseMatch walk = search(F.m, 10.0f, 50.5, 400, pc);
  ASSERT_TRUE(walk.found);
  EXPECT_GT(std::fabs(walk.column - trueColumn), 0.05);
  const DenseMatch exact = dense::refineDenseMatch(F.m, 10.0f, 50.5, 400, pc, 0.5, walk);
  ASSERT_TRUE(exact.found);
  EXPECT_NEAR(exact.column, trueColumn, 1e-3);
  EXPECT_NEAR(exact.row, trueRow, 1e-3);
  EXPECT_FLOAT_EQ(exact.u, 10.0f);
  // A row without u next to the line: no precise match.
  for (int x = 0; x < W; ++x) pc.u[static_cast<size_t>(238) * W + x] = NAN;
  EXPECT_FALSE(dense::refineDenseMatch(F.m, 10.0f, 50.5, 400, pc, 0.5, walk).found);
}

// The settings' own check holds each limit to its flag's range, and names
// the flag, the range and the value; the defaults pass.
TEST(DenseMatchOptions, CheckNamesTheSettingOutsideItsRange) {
  EXPECT_TRUE(dense::DenseMatchOptions{}.check());
  enum class Setting {
    MaxGap,
    MaxWidthRatio,
    MaskedWidthRatio,
    OutlineReach,
    OutlineFill,
    RoundFit,
    InnerWidthRatio,
    NearBoundary,
    EndReach
  };
  const struct {
    Setting setting;
    double value;
    const char *reason;  // empty: accepted
  } rows[] = {
      {Setting::MaxGap, 0, ""},
      {Setting::MaxGap, 40, ""},
      {Setting::MaxGap, -3, "--max-gap: expected a width in pixels above 0 and below 1e9, got -3"},
      {Setting::MaxWidthRatio, 0, ""},
      {Setting::MaxWidthRatio, 0.5, "--max-width-ratio: expected 0 or a ratio at least 1 and below 1e9, got 0.5"},
      {Setting::MaskedWidthRatio, NAN, "--max-width-ratio: expected 0 or a ratio at least 1 and below 1e9, got nan"},
      {Setting::OutlineReach, 0, "--outline-reach: expected a number of stripe widths above 0 and below 1e9, got 0"},
      {Setting::OutlineFill, 0, ""},
      {Setting::OutlineFill, INFINITY,
       "--outline-fill: expected 0 or a number of stripe widths above 0 and below 1e9, got inf"},
      {Setting::RoundFit, -1, "--round-fit: expected 0 or a distance in mm above 0 and below 1e9, got -1"},
      {Setting::InnerWidthRatio, 0, ""},
      {Setting::InnerWidthRatio, 1, ""},
      {Setting::InnerWidthRatio, 0.9, "--inner-width-ratio: expected 0 or a ratio at least 1 and below 1e9, got 0.9"},
      {Setting::NearBoundary, 0, ""},
      {Setting::NearBoundary, 0.5, ""},
      {Setting::NearBoundary, 0.51,
       "--near-boundary: expected a share of a stripe's width at least 0 and at most 0.5, got 0.51"},
      {Setting::NearBoundary, NAN,
       "--near-boundary: expected a share of a stripe's width at least 0 and at most 0.5, got nan"},
      {Setting::EndReach, 0, ""},
      {Setting::EndReach, -1, "--end-reach: expected 0 or a number of stripe widths above 0 and below 1e9, got -1"},
  };
  for (const auto &row : rows) {
    dense::DenseMatchOptions o;
    dense::ProjectorCoordinateOptions &c = o.coordinates;
    double *field[] = {&c.maxGapPx, &c.maxWidthRatio, &c.maskedMaxWidthRatio,
                       &c.outlineReach, &c.outlineFill, &o.roundSections.toleranceMm,
                       &c.maskedInnerWidthRatio, &c.nearBoundary, &c.endReach};
    *field[int(row.setting)] = row.value;
    const base::Status s = o.check();
    EXPECT_EQ(s.ok, std::string(row.reason).empty()) << row.reason;
    EXPECT_EQ(s.reason, row.reason);
  }
}

}  // namespace

}  // namespace stereomatch
