#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "model/clean.h"
#include "model/stripe_plane.h"

namespace {

// A projector at (0, 0, 1400) looking down -z throws vertical planes of
// light x = t (1400 - z), one per code, on tilted, rippled surfaces
// z = d + 0.2 x + 10 sin(y / 30) at three depths d (the object's sides as
// three rotations face the rig); each code's true points are where its
// plane meets them, 1 mm apart in y, with 0.05 mm of noise.  Point i is row
// i % kRows of depth (i / kRows) % 3 of code i / (3 kRows).
struct LitSurface {
  std::vector<Eigen::Vector3d> points;
  std::vector<int> codes;
  static constexpr int kCodes = 6, kRows = 100, kPerCode = 3 * kRows;
  LitSurface() {
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 0.05);
    for (int k = 0; k < kCodes; ++k) {
      const double t = 0.02 * (k - kCodes / 2);
      for (const double d : {-80.0, 20.0, 100.0})
        for (int r = 0; r < kRows; ++r) {
          const double y = r - kRows / 2.0, s = 10 * std::sin(y / 30);
          const double x = t * (1400 - d - s) / (1 + 0.2 * t), z = d + 0.2 * x + s;
          points.emplace_back(x + noise(random), y + noise(random), z + noise(random));
          codes.push_back(k);
        }
    }
  }
};

// A wrong pair of camera 1's ray: the point moved along that ray (camera 1
// at (-200, 450, 1430)) by `mm`.
Eigen::Vector3d alongCamera1Ray(const Eigen::Vector3d &p, double mm) {
  const Eigen::Vector3d eye(-200, 450, 1430);
  return p + mm * (p - eye).normalized();
}

}  // namespace

// A run of 25 consecutive rows of code 3 moved 25 mm along camera 1's rays
// (paired with the same boundary on a surface 25 mm farther) lies off its
// plane by that times the sine of the angle between camera 1's rays and
// the plane (~8 degrees: the cameras stand 200 mm beside the projector,
// 1.4 m away), ~3.5 mm; the true points of every code lie on theirs.  A code with too few
// points and a point without a code are not judged.
TEST(ModelStripePlane, AWrongRunLiesOffItsPlaneTheTrueSurfaceOnIt) {
  LitSurface s;
  const size_t first = 3 * LitSurface::kPerCode + LitSurface::kRows + 30;
  for (size_t i = first; i < first + 25; ++i) s.points[i] = alongCamera1Ray(s.points[i], 25.0);
  s.points.emplace_back(5, 5, 5);
  s.codes.push_back(model::kNoStripeCode);
  for (int i = 0; i < 10; ++i) {  // code 40: ten points only
    s.points.emplace_back(300, i, 0);
    s.codes.push_back(40);
  }
  const std::vector<float> offsets = model::stripePlaneOffsets(s.points, s.codes);
  ASSERT_EQ(offsets.size(), s.points.size());
  float worstTrue = 0, leastWrong = 1e9f;
  for (size_t i = 0; i < size_t(LitSurface::kCodes * LitSurface::kPerCode); ++i) {
    ASSERT_FALSE(std::isnan(offsets[i])) << i;
    if (i >= first && i < first + 25)
      leastWrong = std::min(leastWrong, offsets[i]);
    else
      worstTrue = std::max(worstTrue, offsets[i]);
  }
  EXPECT_LT(worstTrue, 0.3f);
  EXPECT_GT(leastWrong, 3.0f);
  for (size_t i = size_t(LitSurface::kCodes * LitSurface::kPerCode); i < offsets.size(); ++i)
    EXPECT_TRUE(std::isnan(offsets[i])) << i;
}

// The cleaning with the offsets: the wrong run goes, the true surface stays;
// with the margin 0 (off) or without offsets nothing is removed for them.
TEST(ModelStripePlane, CleaningRemovesTheRunAndKeepsTheSurface) {
  LitSurface s;
  const size_t first = 2 * LitSurface::kPerCode + 40;
  for (size_t i = first; i < first + 25; ++i) s.points[i] = alongCamera1Ray(s.points[i], 30.0);
  model::ModelCloud cloud;
  cloud.points = s.points;
  cloud.source.assign(s.points.size(), 0);
  cloud.planeOffset = model::stripePlaneOffsets(s.points, s.codes);
  model::CleanOptions options;
  options.carve = false;
  options.statisticalNeighbours = 0;
  options.stripePlaneMarginMm = 2.0;
  const std::vector<bool> keep = model::pointsToKeep(cloud, {}, options);
  size_t keptTrue = 0, keptWrong = 0;
  for (size_t i = 0; i < keep.size(); ++i) (i >= first && i < first + 25 ? keptWrong : keptTrue) += keep[i];
  EXPECT_EQ(keptWrong, 0u);
  EXPECT_EQ(keptTrue, s.points.size() - 25);

  options.stripePlaneMarginMm = 0;
  for (const bool k : model::pointsToKeep(cloud, {}, options)) EXPECT_TRUE(k);
  options.stripePlaneMarginMm = 2.0;
  cloud.planeOffset.clear();
  for (const bool k : model::pointsToKeep(cloud, {}, options)) EXPECT_TRUE(k);
}

// A camera at (0, 0, 1000) looking down -z with a focal length of 100 px on a
// 64 x 48 picture: a point (x, y, 0) lands on column 32 + x / 10 and buffer
// row 24 + y / 10.  The code of the mark whose crossing lies within 0.5 px of
// the projection on its row; none where no mark is that close, for a point
// behind the camera, or when the picture is not the camera's size.
TEST(ModelStripePlane, CodeOfTheMarkWherePointsProject) {
  geometry::Camera camera;
  camera.pose.centreWorld = geometry::vecCreate(0, 0, 1000, 1);
  camera.pinhole = geometry::centredPinhole(100, 64, 48);
  model::RgbImage image;
  image.width = 64;
  image.height = 48;
  image.rgb.assign(64 * 48 * 3, 0);
  auto mark = [&](int x, int y, int g, int code) {
    unsigned char *p = &image.rgb[(size_t(y) * 64 + size_t(x)) * 3];
    p[0] = 255;
    p[1] = static_cast<unsigned char>(g);
    p[2] = static_cast<unsigned char>(code);
  };
  mark(40, 24, 50, 7);   // crossing at 40.5
  mark(50, 24, 90, 9);   // crossing at 50.9
  mark(20, 30, 0, 11);   // crossing at 20.0, row 30
  const std::vector<Eigen::Vector3d> points = {
      {85, 0, 0},      // 40.5: code 7
      {88, 0, 0},      // 40.8: code 7
      {92, 0, 0},      // 41.2: 0.7 px off, none
      {190, 1, 0},     // 51.0 on row 24.1: code 9
      {-118, 60, 0},   // 20.2 on row 30: code 11
      {-118, 50, 0},   // row 29: none
      {85, 0, 2000},   // behind the camera: none
  };
  const std::vector<int> expected = {7, 7, model::kNoStripeCode, 9, 11, model::kNoStripeCode, model::kNoStripeCode};
  EXPECT_EQ(model::stripeCodesOf(image, camera, points), expected);
  image.width = 63;
  EXPECT_EQ(model::stripeCodesOf(image, camera, points), std::vector<int>(points.size(), model::kNoStripeCode));
}
