/*
 * Round-trips a small three-channel picture through saveImage and loadImage, then checks the
 * message printed when the file cannot be created.
 */
#include "image/image.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support.h"

// The same source built for stereomatch writes TIFF, whatever the name says.
TEST(ImageLayerTiff, SavesTiffAndReadsItBack) {
  tests::TempDir dir;
  EXPECT_STREQ(savedImageFormat(), "TIFF");
  std::vector<unsigned char> pixels(5 * 3 * 3);
  // The 45 bytes run 0, 5, ... 220, all distinct and without wrapping, so a swapped row, column or
  // channel fails the comparison below.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 5);
  ASSERT_TRUE(saveImage((dir / "cloud.bmp").c_str(), pixels.data(), 3, 5));
  EXPECT_EQ(tests::readFile(dir / "cloud.bmp").substr(0, 2), "II");  // little-endian TIFF signature

  unsigned char *buffer = nullptr;
  int h = 0, w = 0;
  ASSERT_TRUE(loadImage((dir / "cloud.bmp").c_str(), buffer, h, w));
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + w * h * 3), pixels);
  // The caller owns the block loadImage hands back, and releases it with free, not delete.
  std::free(buffer);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(saveImage((dir / "missing/cloud.tif").c_str(), pixels.data(), 3, 5));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error creating TIFF file. 2\n");
}
