// The undistortion of a photograph against bilinear sampling in double
// precision at the lens model's positions (geometry/lens.h), on a picture of
// noise, where positions rounded to 1/32 pixel move samples by several grey
// levels (6 here); for a barrel lens, whose picture stays inside the photograph,
// and a pincushion one, whose corners look beyond it (black) and whose edge
// pixels have neighbours outside.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry/lens.h"
#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "scan/lens_file.h"
#include "stripecode/undistort.h"
#include "tests/support.h"

namespace stripecode {
namespace {

// Bilinear sample of channel c at (x, y), black beyond the picture.
double bilinear(const std::vector<unsigned char> &pic, int width, int height, double x, double y, int c) {
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const double ax = x - x0, ay = y - y0;
  auto at = [&](int px, int py) {
    return px < 0 || py < 0 || px >= width || py >= height ? 0.0 : double(pic[(size_t(py) * width + px) * 3 + c]);
  };
  return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) + ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

TEST(Undistortion, WithinAGreyLevelOfExactBilinearSampling) {
  const int width = 160, height = 120;
  const double focal = 150;
  struct Case {
    const char *name;
    double k1, k2;
    bool blackCorners;
  };
  for (const Case &k : {Case{"barrel", -0.25, 0.1, false}, Case{"pincushion", 0.3, 0.05, true}}) {
    tests::TempDir dir;
    scan::CameraCalibration cam;
    cam.focalPx = focal;
    cam.width = width;
    cam.height = height;
    ASSERT_TRUE(scan::writeCalibrationFile(dir / scan::calibrationName(1), cam).ok);
    const geometry::Pinhole pinhole = geometry::centredPinhole(focal, width, height);
    geometry::Lens lens = geometry::idealLens(pinhole);
    lens.k1 = k.k1;
    lens.k2 = k.k2;
    ASSERT_TRUE(scan::writeLensFile(dir / scan::lensName(1), lens).ok);
    LensSetup setup;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    const base::Status loaded = loadLenses(&setup);
    ASSERT_EQ(::chdir(here), 0);
    ASSERT_TRUE(loaded) << loaded.reason;
    ASSERT_TRUE(setup.camera[0].active) << k.name;
    EXPECT_FALSE(setup.camera[1].active) << k.name;

    std::mt19937 rng(7);
    std::vector<unsigned char> photo(size_t(width) * height * 3), out(photo.size(), 77);
    for (unsigned char &b : photo) b = (unsigned char)(rng() & 255);
    // In three bands, as the helpers undo it.
    const int bands[4] = {0, 50, 51, height};
    for (int b = 0; b < 3; ++b)
      ASSERT_TRUE(undistortRows(setup.camera[0], photo.data(), out.data(), width, height, bands[b], bands[b + 1]));
    int worst = 0, black = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const geometry::BufferPixel at = geometry::photographFromIdeal(lens, pinhole, {double(x), double(y)});
        for (int c = 0; c < 3; ++c) {
          const double want = bilinear(photo, width, height, at.x, at.y, c);
          worst = std::max(worst, int(std::lround(std::fabs(out[(size_t(y) * width + x) * 3 + c] - want))));
        }
        black += at.x <= -1 || at.y <= -1 || at.x >= width || at.y >= height;
      }
    EXPECT_LE(worst, 1) << k.name;
    EXPECT_EQ(black > 0, k.blackCorners) << k.name;
    EXPECT_FALSE(undistortRows(setup.camera[0], photo.data(), out.data(), width, height - 1, 0, 1)) << "other size";
  }
}

}  // namespace
}  // namespace stripecode
