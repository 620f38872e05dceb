/*
 * Runs the codeviz program on a tiny image and on bad arguments, and judges it by its exit code,
 * its error text and the pixels of the PNG it leaves.
 */
#include "image/image.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tests::fileExists;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;

namespace tools {

TEST(ToolsCodeviz, CodesBecomeHuesInvalidWhiteNoneBlack) {
  TempDir tmp;
  const int W = 4, H = 3;
  struct Case {
    int x, y;
    unsigned char in[3], out[3];
  };
  // The third byte sets the hue: 12 gives 120 degrees (green), 24 gives 240 (blue), and 36 wraps
  // round to red like 0. The second byte varies without effect, and (0, 50, 7) stays black
  // although it is not zero.
  const Case cases[] = {
      {0, 0, {255, 40, 0}, {255, 0, 0}},    {1, 0, {255, 0, 12}, {0, 255, 0}},
      {2, 0, {255, 99, 24}, {0, 0, 255}},   {3, 0, {255, 0, 6}, {255, 255, 0}},
      {0, 1, {0, 255, 255}, {255, 255, 255}}, {1, 1, {0, 0, 0}, {0, 0, 0}},
      {2, 1, {0, 50, 7}, {0, 0, 0}},        {3, 2, {255, 100, 36}, {255, 0, 0}},
  };
  std::vector<unsigned char> code(W * H * 3, 0);
  for (const Case &c : cases)
    for (int k = 0; k < 3; ++k) code[(c.y * W + c.x) * 3 + k] = c.in[k];
  ASSERT_TRUE(saveImage((tmp / "code.bmp").c_str(), code.data(), H, W));
  RunResult r = runProgram(CODEVIZ_EXE, {tmp / "code.bmp", tmp / "code.png"}, ".");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Skips the signature's first byte, which is not a letter.
  EXPECT_EQ(readFile(tmp / "code.png").substr(1, 3), "PNG");
  unsigned char *img = nullptr;
  int h = 0, w = 0;
  ASSERT_TRUE(loadImage((tmp / "code.png").c_str(), img, h, w));
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  for (const Case &c : cases)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(img[(c.y * W + c.x) * 3 + k], c.out[k]) << c.x << "," << c.y << " channel " << k;
  std::free(img);
}

TEST(ToolsCodeviz, MissingInputWritesNothing) {
  TempDir tmp;
  RunResult r = runProgram(CODEVIZ_EXE, {tmp / "none.bmp", tmp / "out.png"}, ".");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("none.bmp"), std::string::npos);
  EXPECT_FALSE(fileExists(tmp / "out.png"));
  // A missing argument ends in 2, from the command line parsing, unlike the 1 of an unreadable
  // input.
  EXPECT_EQ(runProgram(CODEVIZ_EXE, {tmp / "none.bmp"}, ".").exitCode, 2);
}

}  // namespace tools
