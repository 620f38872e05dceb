// The undistortion of a photograph against bilinear sampling in double
// precision at the lens model's positions (geometry/lens.h), on a picture of
// noise, where positions rounded to 1/32 pixel move samples by several grey
// levels (6 here); for a barrel lens, whose picture stays inside the photograph,
// and a pincushion one, whose corners look beyond it (black) and whose edge
// pixels have neighbours outside.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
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
    geometry::Camera cam;
    cam.pinhole = geometry::centredPinhole(focal, width, height);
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

// Camera 1's undistortion of a width x height camera of focal length `focal`
// through the lens k1, k2 (its principal point the pinhole's), built from
// real files on `threads` threads.
Undistortion cameraOneLens(int width, int height, double focal, double k1, double k2, int threads) {
  tests::TempDir dir;
  geometry::Camera cam;
  cam.pinhole = geometry::centredPinhole(focal, width, height);
  EXPECT_TRUE(scan::writeCalibrationFile(dir / scan::calibrationName(1), cam).ok);
  geometry::Lens lens = geometry::idealLens(geometry::centredPinhole(focal, width, height));
  lens.k1 = k1;
  lens.k2 = k2;
  EXPECT_TRUE(scan::writeLensFile(dir / scan::lensName(1), lens).ok);
  LensSetup setup;
  char here[4096];
  EXPECT_NE(::getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(::chdir(dir.path.c_str()), 0);
  const base::Status loaded = loadLenses(&setup, threads);
  EXPECT_EQ(::chdir(here), 0);
  EXPECT_TRUE(loaded) << loaded.reason;
  EXPECT_TRUE(setup.camera[0].active);
  return std::move(setup.camera[0]);
}

// The shortcuts of the decoder -- a photograph that is black outside a few
// lit patches undone only where its tiles see them, the other photographs
// only at usable pixels -- give the full undistortion's bytes, also for edge
// pixels and black corners, for maps built on one thread or several, and in
// bands of rows, each from taps made as its tiles are first sampled.  A picture whose width and height are no multiple of the
// tile keeps partial tiles at its top and right.
TEST(Undistortion, LitTilesAndUsablePixelsGiveTheFullPicturesBytes) {
  struct Case {
    const char *name;
    int width, height;
    double k1, k2;
    int threads;
  };
  for (const Case &k : {Case{"barrel", 160, 120, -0.25, 0.1, 1}, Case{"pincushion", 150, 110, 0.3, 0.05, 3},
                        Case{"mild barrel", 161, 97, -0.12, 0.05, 4}}) {
    // The taps of a tile are made when it is first sampled: each way of
    // sampling starts from a lens of its own.
    const Undistortion u = cameraOneLens(k.width, k.height, 150, k.k1, k.k2, k.threads);
    const Undistortion forLit = cameraOneLens(k.width, k.height, 150, k.k1, k.k2, k.threads);
    const Undistortion forMasked = cameraOneLens(k.width, k.height, 150, k.k1, k.k2, k.threads);
    ASSERT_TRUE(u.active && forLit.active && forMasked.active) << k.name;
    const int width = k.width, height = k.height;
    const size_t pixels = size_t(width) * size_t(height);
    // Black but for lit discs, one of them cut by the photograph's right edge,
    // and a single lit pixel in the bottom-left corner.
    std::mt19937 rng(11);
    std::vector<unsigned char> photo(pixels * 3, 0);
    const int discs[3][3] = {{width / 3, height / 2, 9}, {width - 4, height / 3, 12}, {width / 2, height - 10, 5}};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (const auto &d : discs)
          if ((x - d[0]) * (x - d[0]) + (y - d[1]) * (y - d[1]) <= d[2] * d[2])
            for (int c = 0; c < 3; ++c) photo[(size_t(y) * width + x) * 3 + c] = (unsigned char)(1 + rng() % 255);
    photo[0] = 200;
    std::vector<unsigned char> full(photo.size()), lit(photo.size(), 77);
    ASSERT_TRUE(undistortRows(u, photo.data(), full.data(), width, height, 0, height));
    LitTiles tiles;
    findLitTiles(photo.data(), width, height, &tiles);
    const int bands[4] = {0, 17, 18, height};
    for (int b = 0; b < 3; ++b)
      ASSERT_TRUE(undistortLitRows(forLit, tiles, photo.data(), lit.data(), width, height, bands[b], bands[b + 1]));
    EXPECT_EQ(lit, full) << k.name;
    long litBytes = 0;
    for (const unsigned char v : full) litBytes += v != 0;
    EXPECT_GT(litBytes, 0) << k.name;

    // Noise everywhere, a random mask: the masked pixels get the full
    // picture's bytes, the others keep theirs.
    for (unsigned char &v : photo) v = (unsigned char)(rng() & 255);
    ASSERT_TRUE(undistortRows(u, photo.data(), full.data(), width, height, 0, height));
    std::vector<unsigned char> bits((pixels + 7) / 8 + 1, 0);
    for (size_t i = 0; i < pixels; ++i)
      if (rng() % 3 == 0) bits[i / 8] = (unsigned char)(bits[i / 8] | (0x80 >> (i % 8)));
    std::vector<unsigned char> masked(photo.size(), 77);
    for (int b = 0; b < 3; ++b)
      ASSERT_TRUE(
          undistortMaskedRows(forMasked, bits.data(), photo.data(), masked.data(), width, height, bands[b], bands[b + 1]));
    long wrong = 0, moved = 0, unset = 0;
    for (size_t i = 0; i < pixels; ++i) {
      const bool set = (bits[i / 8] >> (7 - i % 8)) & 1;
      unset += !set;
      for (int c = 0; c < 3; ++c) {
        if (set) wrong += masked[3 * i + c] != full[3 * i + c];
        else moved += masked[3 * i + c] != 77;
      }
    }
    EXPECT_EQ(wrong, 0) << k.name;
    EXPECT_EQ(moved, 0) << k.name;
    EXPECT_GT(unset, 0) << k.name;
    EXPECT_FALSE(undistortLitRows(u, tiles, photo.data(), lit.data(), width, height - 1, 0, 1)) << "other size";
    EXPECT_FALSE(undistortMaskedRows(u, bits.data(), photo.data(), masked.data(), width - 1, height, 0, 1));
  }
}

}  // namespace
}  // namespace stripecode

namespace stripecode {
namespace {

// A photograph black but for lit discs (x, y, radius), their pixels noise.
std::vector<unsigned char> litDiscs(int width, int height, const std::vector<std::array<int, 3>> &discs,
                                    unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> photo(size_t(width) * size_t(height) * 3, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (const auto &d : discs)
        if ((x - d[0]) * (x - d[0]) + (y - d[1]) * (y - d[1]) <= d[2] * d[2])
          for (int c = 0; c < 3; ++c) photo[(size_t(y) * width + x) * 3 + c] = (unsigned char)(1 + rng() % 255);
  return photo;
}

// One block kept from photograph to photograph, as a worker keeps it: each
// photograph's lit tiles undone into it give the full undistortion's bytes,
// whichever tiles the photograph before had lit (its tiles dark now are
// cleared), from a block of unknown bytes at the start and after forget();
// a tile the block knows to be black is not written again.
TEST(Undistortion, AKeptBlockHoldsEachPhotographsFullPicture) {
  struct Case {
    const char *name;
    int width, height;
    double k1, k2;
  };
  for (const Case &k : {Case{"pincushion", 150, 110, 0.3, 0.05}, Case{"mild barrel", 161, 97, -0.12, 0.05}}) {
    const Undistortion u = cameraOneLens(k.width, k.height, 150, k.k1, k.k2, 2);
    ASSERT_TRUE(u.active) << k.name;
    const int width = k.width, height = k.height;
    // Lit patches that move from one photograph to the next, the last one
    // all black.
    const std::vector<std::vector<unsigned char>> photos = {
        litDiscs(width, height, {{{width / 3, height / 2, 14}}, {{width - 5, 8, 10}}}, 1),
        litDiscs(width, height, {{{2 * width / 3, height / 3, 12}}}, 2),
        litDiscs(width, height, {{{width / 3, height / 2, 6}}, {{10, height - 6, 9}}}, 3),
        std::vector<unsigned char>(size_t(width) * height * 3, 0)};
    std::vector<unsigned char> block(photos[0].size(), 77), full(photos[0].size());
    UndistortedBlock state;
    for (int round = 0; round < 2; ++round)
      for (size_t p = 0; p < photos.size(); ++p) {
        ASSERT_TRUE(undistortRows(u, photos[p].data(), full.data(), width, height, 0, height));
        LitTiles lit;
        findLitTiles(photos[p].data(), width, height, &lit);
        // In bands of whole tile rows, as the helpers take them.
        const int bands[3] = {0, 2 * kLensTile, height};
        for (int b = 0; b < 2; ++b)
          ASSERT_TRUE(undistortLitRows(u, lit, photos[p].data(), block.data(), width, height, bands[b], bands[b + 1],
                                       &state));
        EXPECT_EQ(block, full) << k.name << " photograph " << p << " round " << round;
        if (p == 1 && round == 0) {
          // The block's bytes changed elsewhere (a mask image drawn into it).
          std::fill(block.begin(), block.end(), 55);
          state.forget();
        }
      }
    // All black last: every tile is known black, and none is written again.
    block[0] = 9;
    LitTiles dark;
    findLitTiles(photos.back().data(), width, height, &dark);
    ASSERT_TRUE(undistortLitRows(u, dark, photos.back().data(), block.data(), width, height, 0, height, &state));
    EXPECT_EQ(block[0], 9) << k.name;
    // Another size is refused and leaves the block's state for its own size.
    EXPECT_FALSE(undistortLitRows(u, dark, photos.back().data(), block.data(), width, height - 1, 0, 1, &state));
  }
}

// Several photographs undone at the usable pixels at once give each one's
// bytes of undoing it alone, edge pixels included, and leave the other pixels.
TEST(Undistortion, PhotographsUndoneTogetherAtUsablePixelsGiveEachOnesBytes) {
  for (const double k1 : {0.3, -0.25}) {
    const int width = 150, height = 110;
    const Undistortion u = cameraOneLens(width, height, 150, k1, 0.05, 1);
    ASSERT_TRUE(u.active);
    const size_t pixels = size_t(width) * height;
    std::mt19937 rng(5);
    std::vector<unsigned char> a(pixels * 3), b(pixels * 3);
    for (unsigned char &v : a) v = (unsigned char)(rng() & 255);
    for (unsigned char &v : b) v = (unsigned char)(rng() & 255);
    // Runs of usable pixels of every length, across tile and byte borders.
    std::vector<unsigned char> bits((pixels + 7) / 8, 0);
    for (size_t i = 0; i < pixels;) {
      const size_t run = 1 + rng() % 40, gap = rng() % 30;
      for (size_t j = i; j < std::min(pixels, i + run); ++j) bits[j / 8] = (unsigned char)(bits[j / 8] | (0x80 >> (j % 8)));
      i += run + gap;
    }
    std::vector<unsigned char> aloneA(pixels * 3, 77), aloneB(pixels * 3, 77), togetherA(aloneA), togetherB(aloneB);
    ASSERT_TRUE(undistortMaskedRows(u, bits.data(), a.data(), aloneA.data(), width, height, 0, height));
    ASSERT_TRUE(undistortMaskedRows(u, bits.data(), b.data(), aloneB.data(), width, height, 0, height));
    const unsigned char *const src[2] = {a.data(), b.data()};
    unsigned char *const dst[2] = {togetherA.data(), togetherB.data()};
    const int bands[3] = {0, 45, height};
    for (int k = 0; k < 2; ++k)
      ASSERT_TRUE(undistortMaskedRows(u, bits.data(), src, dst, 2, width, height, bands[k], bands[k + 1]));
    EXPECT_EQ(togetherA, aloneA) << k1;
    EXPECT_EQ(togetherB, aloneB) << k1;
    std::vector<unsigned char> full(pixels * 3);
    ASSERT_TRUE(undistortRows(u, a.data(), full.data(), width, height, 0, height));
    long wrong = 0, usable = 0;
    for (size_t i = 0; i < pixels; ++i) {
      const bool set = (bits[i / 8] >> (7 - i % 8)) & 1;
      usable += set;
      for (int c = 0; c < 3; ++c) wrong += set ? togetherA[3 * i + c] != full[3 * i + c] : togetherA[3 * i + c] != 77;
    }
    EXPECT_EQ(wrong, 0) << k1;
    EXPECT_GT(usable, long(pixels) / 4) << k1;
  }
}

}  // namespace
}  // namespace stripecode
