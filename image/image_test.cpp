#include "image/image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image/picture_header.h"
#include "tests/support.h"

using tests::listDir;
using tests::makeDirs;
using tests::readFile;
using tests::RunResult;
using tests::runShell;
using tests::TempDir;
using tests::writeFile;

namespace {

// An uncompressed bottom-up BMP written byte by byte, independent of any codec:
// bitsPerPixel 8 (with the given 256-entry palette) or 24.
std::string handMadeBmp(int width, int height, int bitsPerPixel, const std::vector<uint8_t> &pixelsTopDown,
                        const std::vector<uint8_t> &paletteBgr0 = {}) {
  const int bytesPerPixel = bitsPerPixel / 8;
  const int rowSize = (width * bytesPerPixel + 3) / 4 * 4;
  const int paletteSize = static_cast<int>(paletteBgr0.size());
  const int offset = 14 + 40 + paletteSize;
  const int fileSize = offset + rowSize * height;
  std::string f;
  auto u16 = [&](int v) { f.push_back(char(v & 255)), f.push_back(char((v >> 8) & 255)); };
  auto u32 = [&](int v) { u16(v & 0xffff), u16((v >> 16) & 0xffff); };
  f += "BM";
  u32(fileSize), u32(0), u32(offset);
  u32(40), u32(width), u32(height), u16(1), u16(bitsPerPixel), u32(0), u32(rowSize * height);
  u32(2835), u32(2835), u32(paletteSize / 4), u32(0);
  for (uint8_t b : paletteBgr0) f.push_back(char(b));
  for (int row = height - 1; row >= 0; --row) {  // file rows go bottom to top
    std::string line(rowSize, '\0');
    for (int i = 0; i < width * bytesPerPixel; ++i) line[i] = char(pixelsTopDown[(row * width) * bytesPerPixel + i]);
    f += line;
  }
  return f;
}

std::vector<uint8_t> bytesOf(const unsigned char *p, int w, int h) { return std::vector<uint8_t>(p, p + w * h * 3); }

// The pixels ImageMagick reads from a file, as "x,y: (r,g,b)" lines, y = 0 at the top.
std::string imageMagickPixels(const std::string &file) {
  return runShell("convert '" + file + "' -depth 8 -colorspace sRGB txt:- | tail -n +2 | cut -d' ' -f1,2").out;
}

}  // namespace

TEST(ImageLayer, SaveThenLoadGivesBackTheSameBytesWithAnOddWidth) {
  TempDir dir;
  const int width = 37, height = 11;  // 37 * 3 = 111 bytes a row: BMP pads each row to 112
  std::vector<uint8_t> pixels(width * height * 3);
  std::mt19937 random(7);
  for (auto &b : pixels) b = uint8_t(random());
  ASSERT_TRUE(saveImage((dir / "code.bmp").c_str(), pixels.data(), height, width));

  unsigned char *buffer = nullptr;
  int h = 0, w = 0;
  ASSERT_TRUE(loadImage((dir / "code.bmp").c_str(), buffer, h, w));
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  EXPECT_EQ(bytesOf(buffer, w, h), pixels);
  EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"code.bmp"});  // no temporary left behind
  std::free(buffer);

  EXPECT_NE(runShell("file '" + (dir / "code.bmp") + "'").out.find("x 24"), std::string::npos)
      << "a 24-bit BMP is expected";
}

TEST(ImageLayer, RowZeroIsTheBottomRowOfThePicture) {
  TempDir dir;
  // 2x3 picture, top row red, middle green, bottom blue (RGB order in memory here).
  std::vector<uint8_t> bgrTopDown = {0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 0};
  writeFile(dir / "top-red.bmp", handMadeBmp(2, 3, 24, bgrTopDown));

  unsigned char *buffer = nullptr;
  int h = 0, w = 0;
  ASSERT_TRUE(loadImage((dir / "top-red.bmp").c_str(), buffer, h, w));
  ASSERT_EQ(w, 2);
  ASSERT_EQ(h, 3);
  const std::vector<uint8_t> expected = {0, 0, 255, 0, 0, 255,   // row 0: bottom, blue
                                         0, 255, 0, 0, 255, 0,   // row 1: green
                                         255, 0, 0, 255, 0, 0};  // row 2: top, red
  EXPECT_EQ(bytesOf(buffer, w, h), expected);

  // Saved again, an independent reader sees it upright, red at the top.
  ASSERT_TRUE(saveImage((dir / "again.bmp").c_str(), buffer, h, w));
  EXPECT_EQ(imageMagickPixels(dir / "again.bmp"),
            "0,0: (255,0,0)\n1,0: (255,0,0)\n0,1: (0,255,0)\n1,1: (0,255,0)\n0,2: (0,0,255)\n1,2: (0,0,255)\n");
  std::free(buffer);
}

TEST(ImageLayer, LoadAllocatesReplacesAndLeavesEverythingAloneOnFailure) {
  TempDir dir;
  const std::vector<uint8_t> small(2 * 1 * 3, 10), large(3 * 2 * 3, 20);
  ASSERT_TRUE(saveImage((dir / "small.bmp").c_str(), small.data(), 1, 2));
  ASSERT_TRUE(saveImage((dir / "large.bmp").c_str(), large.data(), 2, 3));

  unsigned char *buffer = nullptr;
  int h = -5, w = -7;
  EXPECT_FALSE(loadImage((dir / "missing.bmp").c_str(), buffer, h, w));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(h, -5);
  EXPECT_EQ(w, -7);

  ASSERT_TRUE(loadImage((dir / "small.bmp").c_str(), buffer, h, w));  // null pointer: a new block
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(bytesOf(buffer, w, h), small);
  ASSERT_TRUE(loadImage((dir / "large.bmp").c_str(), buffer, h, w));  // replaces (ASan sees a leak otherwise)
  EXPECT_EQ(h, 2);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(bytesOf(buffer, w, h), large);

  unsigned char *const kept = buffer;
  writeFile(dir / "junk.bmp", "BM this is not a picture");
  writeFile(dir / "empty.bmp", "");
  for (const char *name : {"missing.bmp", "junk.bmp", "empty.bmp"}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadImage((dir / name).c_str(), buffer, h, w)) << name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_EQ(buffer, kept);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(w, 3);
  }
  std::free(buffer);
}

struct OtherFormatCase {
  const char *name;
  const char *file;
  std::string (*make)(const TempDir &);  // writes the file, returns "" or a reason to fail
  std::vector<uint8_t> expectedBottomUp;  // RGB, row 0 = bottom
};

TEST(ImageLayer, GreyPaletteAlphaAndPngPicturesArriveAsRgb) {
  const OtherFormatCase cases[] = {
      {"grey 8-bit BMP", "grey.bmp",
       [](const TempDir &d) {
         std::vector<uint8_t> palette;
         for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
         writeFile(d / "grey.bmp", handMadeBmp(3, 2, 8, {10, 20, 30, 200, 210, 220}, palette));
         return std::string();
       },
       {200, 200, 200, 210, 210, 210, 220, 220, 220, 10, 10, 10, 20, 20, 20, 30, 30, 30}},
      {"4-bit palette BMP", "palette.bmp",
       [](const TempDir &d) {
         return runShell("convert -size 3x2 xc:red -fill '#00ff00' -draw 'point 1,0' -fill '#336699' "
                         "-draw 'point 2,1' -type Palette BMP3:palette.bmp",
                         d.path)
             .err;
       },
       {255, 0, 0, 255, 0, 0, 51, 102, 153, 255, 0, 0, 0, 255, 0, 255, 0, 0}},
      {"32-bit BMP with alpha", "alpha.bmp",
       [](const TempDir &d) {
         return runShell("convert -size 3x2 xc:'#336699' -alpha set -channel A -evaluate set 50% +channel "
                         "-define bmp:format=bmp4 alpha.bmp",
                         d.path)
             .err;
       },
       std::vector<uint8_t>{51, 102, 153, 51, 102, 153, 51, 102, 153, 51, 102, 153, 51, 102, 153, 51, 102, 153}},
      {"PNG", "picture.png",
       [](const TempDir &d) {
         return runShell("convert -size 3x2 xc:'#010203' -fill '#fafbfc' -draw 'point 0,0' PNG24:picture.png",
                         d.path)
             .err;
       },
       {1, 2, 3, 1, 2, 3, 1, 2, 3, 250, 251, 252, 1, 2, 3, 1, 2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(c.make(dir), "");
    unsigned char *buffer = nullptr;
    int h = 0, w = 0;
    ASSERT_TRUE(loadImage((dir / c.file).c_str(), buffer, h, w));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(bytesOf(buffer, w, h), c.expectedBottomUp);
    std::free(buffer);
  }
}

// What the codec library makes of a file, as an ImageBuffer (RGB, row 0 at
// the bottom); empty when it can't read it.
std::vector<uint8_t> codecPixels(const std::string &file, int &w, int &h) {
  const cv::Mat bgr = cv::imread(file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  if (bgr.empty()) return {};
  w = bgr.cols, h = bgr.rows;
  std::vector<uint8_t> out;
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
  return out;
}

struct BmpVariant {
  const char *name;
  std::string bytes;
};

// The BMP variants read without the codec library (and a few it is left
// to), cut short and damaged.
std::vector<BmpVariant> bmpVariants() {
  std::mt19937 random(11);
  auto noise = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(random());
    return v;
  };
  std::vector<uint8_t> palette16, palette2, palette256;
  for (int i = 0; i < 16; ++i) palette16.insert(palette16.end(), {uint8_t(16 * i), uint8_t(255 - 9 * i), uint8_t(i), 0});
  palette2 = {10, 20, 30, 0, 200, 210, 220, 0};
  for (int i = 0; i < 256; ++i) palette256.insert(palette256.end(), {uint8_t(i), uint8_t(3 * i), uint8_t(255 - i), 0});
  std::vector<BmpVariant> variants;
  for (int width : {1, 2, 3, 4, 5, 6, 7, 11, 37}) {
    variants.push_back({"24-bit", handMadeBmp(width, 3, 24, noise(width * 3 * 3))});
    variants.push_back({"32-bit", handMadeBmp(width, 2, 32, noise(width * 2 * 4))});
    variants.push_back({"8-bit palette", handMadeBmp(width, 2, 8, noise(width * 2), palette256)});
  }
  // Files larger than the loader's first read of a BMP's head.
  variants.push_back({"8-bit palette, 97 x 60", handMadeBmp(97, 60, 8, noise(97 * 60), palette256)});
  variants.push_back({"24-bit, 97 x 60", handMadeBmp(97, 60, 24, noise(97 * 60 * 3))});
  // 4- and 1-bit rows, packed by hand: the helper writes whole bytes.
  std::string four = handMadeBmp(6, 2, 8, noise(12), palette16);
  four[28] = 4;
  variants.push_back({"4-bit palette", four});
  std::string one = handMadeBmp(12, 2, 8, noise(24), palette2);
  one[28] = 1;
  variants.push_back({"1-bit palette", one});
  // A short palette: indices past its end.
  std::string shortPalette = handMadeBmp(5, 2, 8, noise(10), std::vector<uint8_t>(palette256.begin(), palette256.begin() + 64));
  variants.push_back({"8-bit, 16 colours", shortPalette});
  // Top-down: a negative height.
  std::string topDown = handMadeBmp(5, 3, 24, noise(45));
  for (int i = 22; i < 26; ++i) topDown[i] = char(i == 22 ? 0xFD : 0xFF);
  variants.push_back({"24-bit top-down", topDown});
  // RLE-8, left to the codec: two pixels of colour 5, then the end of the picture.
  std::string rle = handMadeBmp(2, 1, 8, {5, 5}, palette256);
  rle[30] = 1;
  rle.replace(rle.size() - 4, 4, std::string("\x02\x05\x00\x01", 4));
  variants.push_back({"RLE-8", rle});
  // What the codec library writes.
  {
    std::vector<unsigned char> encoded;
    cv::Mat picture(7, 9, CV_8UC3);
    cv::randu(picture, 0, 255);
    EXPECT_TRUE(cv::imencode(".bmp", picture, encoded));
    variants.push_back({"codec-written", std::string(encoded.begin(), encoded.end())});
    cv::Mat grey(4, 6, CV_8UC1);
    cv::randu(grey, 0, 255);
    EXPECT_TRUE(cv::imencode(".bmp", grey, encoded));
    variants.push_back({"codec-written grey", std::string(encoded.begin(), encoded.end())});
  }
  const std::string good = handMadeBmp(5, 4, 24, noise(60));
  variants.push_back({"pixel data cut by a byte", good.substr(0, good.size() - 1)});
  variants.push_back({"pixel data cut by a row", good.substr(0, good.size() - 16)});
  variants.push_back({"header only", good.substr(0, 54)});
  std::string farOffset = good;
  farOffset[10] = char(0x70), farOffset[11] = char(0x01);
  variants.push_back({"pixels past the end", farOffset});
  std::string zeroWidth = good;
  for (int i = 18; i < 22; ++i) zeroWidth[i] = 0;
  variants.push_back({"zero width", zeroWidth});
  std::string zeroHeight = good;
  for (int i = 22; i < 26; ++i) zeroHeight[i] = 0;
  variants.push_back({"zero height", zeroHeight});

  return variants;
}

// The direct reader sees in each variant exactly the pixels the codec
// library sees, and refuses what the codec refuses.
TEST(ImageLayer, EveryBmpVariantLoadsAsTheCodecReadsIt) {
  const std::vector<BmpVariant> variants = bmpVariants();
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  TempDir dir;
  for (const BmpVariant &v : variants) {
    SCOPED_TRACE(v.name);
    writeFile(dir / "v.bmp", v.bytes);
    int cw = 0, ch = 0;
    const std::vector<uint8_t> expected = codecPixels(dir / "v.bmp", cw, ch);
    unsigned char *buffer = nullptr;
    int h = 0, w = 0;
    const bool loaded = loadImage((dir / "v.bmp").c_str(), buffer, h, w);
    EXPECT_EQ(loaded, !expected.empty());
    if (loaded && !expected.empty()) {
      EXPECT_EQ(w, cw);
      EXPECT_EQ(h, ch);
      EXPECT_EQ(bytesOf(buffer, w, h), expected);
    }
    std::free(buffer);
  }
}

// Loaded in the file's channel order, into a block kept from picture to
// picture: an uncompressed 24-bit BMP (bottom-up or top-down, rows padded or
// not) arrives blue first, every other variant red first, each with the
// codec library's pixels; a refused file leaves the block's size, the
// picture's size and the order as they were.
TEST(ImageLayer, EveryBmpVariantLoadsInFileOrderAsTheCodecReadsIt) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  TempDir dir;
  // Kept from variant to variant, as the decoder keeps it: the pictures read
  // into a block that is too small, large enough, or just right.
  unsigned char *block = nullptr;
  size_t capacity = 0;
  int blueFirstLoads = 0, redFirstLoads = 0, refusals = 0;
  for (const BmpVariant &v : bmpVariants()) {
    SCOPED_TRACE(v.name);
    writeFile(dir / "v.bmp", v.bytes);
    int cw = 0, ch = 0;
    const std::vector<uint8_t> expected = codecPixels(dir / "v.bmp", cw, ch);
    const bool uncompressed24 = v.bytes.size() >= 34 && v.bytes[28] == 24 && v.bytes[29] == 0 &&
                                v.bytes.compare(30, 4, std::string(4, '\0')) == 0;
    int h = -7, w = -9;
    const size_t oldCapacity = capacity;
    image::ChannelOrder order = image::ChannelOrder::BlueFirst;
    if (!image::loadImageInFileOrder((dir / "v.bmp").c_str(), block, capacity, h, w, &order)) {
      EXPECT_TRUE(expected.empty());
      EXPECT_EQ(h, -7);
      EXPECT_EQ(w, -9);
      EXPECT_EQ(capacity, oldCapacity);
      EXPECT_EQ(order, image::ChannelOrder::BlueFirst);
      ++refusals;
      continue;
    }
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(w, cw);
    ASSERT_EQ(h, ch);
    EXPECT_GE(capacity, size_t(w) * size_t(h) * 3);
    EXPECT_EQ(order, uncompressed24 ? image::ChannelOrder::BlueFirst : image::ChannelOrder::RedFirst);
    std::vector<uint8_t> got = bytesOf(block, w, h);
    if (order == image::ChannelOrder::BlueFirst) {
      ++blueFirstLoads;
      image::exchangeRedBlue(got.data(), h, w);
    } else {
      ++redFirstLoads;
    }
    EXPECT_EQ(got, expected);
  }
  std::free(block);
  EXPECT_GT(blueFirstLoads, 10);
  EXPECT_GT(redFirstLoads, 10);
  EXPECT_GT(refusals, 4);
}

// Only some rows in the file's channel order: of a 24-bit bottom-up BMP
// (rows of whole words, or padded) exactly the asked rows, clamped to the
// picture, are read and the block's other rows keep their bytes; a top-down
// or 32-bit picture is read whole; a file cut short is refused even when
// the rows asked for are all there.
TEST(ImageLayer, RowsInFileOrderReadsTheAskedRowsOnly) {
  TempDir dir;
  std::mt19937 random(17);
  const int height = 9;
  struct Rows {
    int first, end;
  };
  const std::vector<Rows> asked{{0, 9}, {0, 1}, {8, 9}, {3, 6}, {-5, 2}, {7, 100}, {4, 4}, {0, -1}, {6, 2}};
  for (const int width : {4, 5}) {
    std::vector<uint8_t> topDown(size_t(width) * height * 3);
    for (auto &b : topDown) b = uint8_t(random());
    const std::string file = handMadeBmp(width, height, 24, topDown);
    writeFile(dir / "p.bmp", file);
    unsigned char *whole = nullptr;
    int h = 0, w = 0;
    ASSERT_TRUE(loadImage((dir / "p.bmp").c_str(), whole, h, w));
    std::vector<uint8_t> expected = bytesOf(whole, w, h);
    std::free(whole);
    image::exchangeRedBlue(expected.data(), h, w);  // blue first
    const size_t row = size_t(width) * 3;
    for (const Rows r : asked) {
      SCOPED_TRACE(testing::Message() << width << " wide, rows " << r.first << ".." << r.end);
      size_t capacity = expected.size() + 11;
      unsigned char *block = static_cast<unsigned char *>(std::malloc(capacity));
      std::memset(block, 0xee, capacity);
      image::ChannelOrder order = image::ChannelOrder::RedFirst;
      ASSERT_TRUE(image::loadImageRowsInFileOrder((dir / "p.bmp").c_str(), block, capacity, h, w, &order, r.first,
                                                  r.end));
      EXPECT_EQ(order, image::ChannelOrder::BlueFirst);
      EXPECT_EQ(w, width);
      EXPECT_EQ(h, height);
      const int from = std::clamp(r.first, 0, height);
      const int to = r.end < 0 ? height : std::clamp(r.end, from, height);
      for (int y = 0; y < height; ++y) {
        const std::vector<uint8_t> got(block + y * row, block + (y + 1) * row);
        if (y >= from && y < to)
          EXPECT_EQ(got, std::vector<uint8_t>(expected.begin() + y * row, expected.begin() + (y + 1) * row)) << y;
        else
          EXPECT_EQ(got, std::vector<uint8_t>(row, 0xee)) << y;
      }
      std::free(block);
    }
    // Cut short by its top row: refused whatever rows are asked for, the
    // sizes left alone.
    writeFile(dir / "cut.bmp", file.substr(0, file.size() - 1));
    unsigned char *block = nullptr;
    size_t capacity = 0;
    h = -1, w = -1;
    image::ChannelOrder order = image::ChannelOrder::RedFirst;
    EXPECT_FALSE(image::loadImageRowsInFileOrder((dir / "cut.bmp").c_str(), block, capacity, h, w, &order, 0, 1));
    EXPECT_EQ(h, -1);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(order, image::ChannelOrder::RedFirst);
    std::free(block);
  }
  // Read whole: a top-down 24-bit picture (blue first) and a 32-bit one (red first).
  std::vector<uint8_t> pixels(size_t(5) * height * 3), pixels32(size_t(5) * height * 4);
  for (auto &b : pixels) b = uint8_t(random());
  for (auto &b : pixels32) b = uint8_t(random());
  std::string flipped = handMadeBmp(5, height, 24, pixels);
  const int32_t negative = -height;
  std::memcpy(&flipped[22], &negative, 4);
  struct Whole {
    std::string bytes;
    image::ChannelOrder order;
  };
  for (const Whole &c : {Whole{flipped, image::ChannelOrder::BlueFirst},
                         Whole{handMadeBmp(5, height, 32, pixels32), image::ChannelOrder::RedFirst}}) {
    writeFile(dir / "w.bmp", c.bytes);
    unsigned char *whole = nullptr;
    int h = 0, w = 0;
    ASSERT_TRUE(loadImage((dir / "w.bmp").c_str(), whole, h, w));
    std::vector<uint8_t> expected = bytesOf(whole, w, h);
    std::free(whole);
    if (c.order == image::ChannelOrder::BlueFirst) image::exchangeRedBlue(expected.data(), h, w);
    unsigned char *block = nullptr;
    size_t capacity = 0;
    image::ChannelOrder order = image::ChannelOrder::RedFirst;
    ASSERT_TRUE(image::loadImageRowsInFileOrder((dir / "w.bmp").c_str(), block, capacity, h, w, &order, 4, 5));
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(bytesOf(block, w, h), expected);
    std::free(block);
  }
}

// saveImage writes the bytes the codec library writes for the same picture.
TEST(ImageLayer, SavedBmpIsByteForByteTheCodecsBmp) {
  TempDir dir;
  std::mt19937 random(5);
  for (int width : {1, 2, 3, 4, 5, 6, 7, 11, 37, 1000}) {
    const int height = width == 1000 ? 300 : 3;  // 1000 x 300: several rows to a chunk and a partial last one
    SCOPED_TRACE(width);
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (auto &b : pixels) b = uint8_t(random());
    ASSERT_TRUE(saveImage((dir / "a.bmp").c_str(), pixels.data(), height, width));
    cv::Mat bgr(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t *p = &pixels[(size_t(height - 1 - y) * width + x) * 3];
        bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[2], p[1], p[0]);
      }
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(cv::imencode(".bmp", bgr, encoded));
    EXPECT_EQ(readFile(dir / "a.bmp"), std::string(encoded.begin(), encoded.end()));
    // The same picture blue first, written as it is: the same bytes.
    std::vector<uint8_t> blueFirst = pixels;
    image::exchangeRedBlue(blueFirst.data(), height, width);
    ASSERT_TRUE(image::saveAs(image::Format::Bmp, (dir / "b.bmp").c_str(), blueFirst.data(), height, width,
                              image::ChannelOrder::BlueFirst));
    EXPECT_EQ(readFile(dir / "b.bmp"), std::string(encoded.begin(), encoded.end()));
  }
  // Only BMP takes a blue-first picture: a TIFF of one is refused with the
  // writing message and no file.
  const std::vector<uint8_t> pixel{1, 2, 3};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image::saveAs(image::Format::Tiff, (dir / "c.tiff").c_str(), pixel.data(), 1, 1,
                             image::ChannelOrder::BlueFirst));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing TIFF file. " + (dir / "c.tiff") + "\n");
  EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

TEST(ImageLayer, AFailedSaveLeavesNoFileAndKeepsTheOldOne) {
  TempDir dir;
  const std::vector<uint8_t> pixels(4 * 4 * 3, 77);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(saveImage((dir / "no/such/dir/code.bmp").c_str(), pixels.data(), 4, 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error creating BMP file. 2\n");  // ENOENT
  EXPECT_TRUE(listDir(dir.path).empty());

  ASSERT_TRUE(saveImage((dir / "code.bmp").c_str(), pixels.data(), 4, 4));
  const std::string good = readFile(dir / "code.bmp");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(saveImage((dir / "code.bmp").c_str(), nullptr, 4, 4));  // nothing to encode
  EXPECT_FALSE(saveImage((dir / "code.bmp").c_str(), pixels.data(), 0, 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error writing BMP file. " + (dir / "code.bmp") + "\nError writing BMP file. " + (dir / "code.bmp") + "\n");
  EXPECT_EQ(readFile(dir / "code.bmp"), good);
  EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"code.bmp"});
}

TEST(ImageLayer, SavePngWritesAnUprightPictureAndKeepsTheOldFileOnFailure) {
  TempDir dir;
  // 2x2, bottom row (row 0) blue and white, top row red and green.
  const std::vector<uint8_t> pixels = {0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0};
  std::string why;
  ASSERT_TRUE(savePng((dir / "view.png").c_str(), pixels.data(), 2, 2, &why)) << why;
  EXPECT_EQ(readFile(dir / "view.png").substr(1, 3), "PNG");
  EXPECT_EQ(imageMagickPixels(dir / "view.png"),
            "0,0: (255,0,0)\n1,0: (0,255,0)\n0,1: (0,0,255)\n1,1: (255,255,255)\n");

  const std::string good = readFile(dir / "view.png");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(savePng((dir / "view.png").c_str(), nullptr, 2, 2, &why));
  EXPECT_FALSE(savePng((dir / "gone/view.png").c_str(), pixels.data(), 2, 2, &why));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // reasons go to the caller, not to the console
  EXPECT_NE(why.find("gone/view.png"), std::string::npos) << why;
  EXPECT_EQ(readFile(dir / "view.png"), good);
  EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"view.png"});
}

TEST(ImageLayer, SpecialFilesAreMissingAndNeverBlock) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.bmp").c_str(), 0644), 0);
  makeDirs(dir / "folder.bmp");
  for (const std::string &path : {dir / "fifo.bmp", dir / "folder.bmp", std::string("/dev/zero")}) {
    unsigned char *buffer = nullptr;
    int h = -3, w = -4;
    EXPECT_FALSE(loadImage(path.c_str(), buffer, h, w)) << path;
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(h, -3);
    EXPECT_EQ(w, -4);
    EXPECT_FALSE(readImageSize(path.c_str(), h, w)) << path;
  }
}

// The size each codec's file declares, read from its header alone.
TEST(ImageLayer, HeaderSizesOfEveryReadFormat) {
  cv::Mat picture(11, 37, CV_8UC3, cv::Scalar(10, 200, 30));
  for (const char *extension : {".bmp", ".png", ".jpg", ".tiff", ".ppm", ".webp"}) {
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(extension, picture, bytes)) << extension;
    int w = 0, h = 0;
    ASSERT_TRUE(image::pictureSizeFromHeader(bytes.data(), bytes.size(), w, h)) << extension;
    EXPECT_EQ(w, 37) << extension;
    EXPECT_EQ(h, 11) << extension;
    // Cut before the size: no answer rather than a wrong one.
    EXPECT_FALSE(image::pictureSizeFromHeader(bytes.data(), 7, w, h)) << extension;
  }
  const std::string nonsense(100, 'x');
  int w = 0, h = 0;
  EXPECT_FALSE(image::pictureSizeFromHeader(reinterpret_cast<const unsigned char *>(nonsense.data()),
                                            nonsense.size(), w, h));
}

// A header declaring more than 100 million pixels is refused before decoding,
// one below the limit is decoded (and here fails for want of pixel data).
TEST(ImageLayer, DeclaredSizeAboveTheLimitIsRefusedUndecoded) {
  TempDir dir;
  const std::string huge = handMadeBmp(3, 2, 24, std::vector<uint8_t>(18, 7)).substr(0, 54);
  std::string header = huge;
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = char((v >> (8 * i)) & 0xff);
  };
  put32(18, 20000), put32(22, 10000);  // 200 MP
  writeFile(dir / "huge.bmp", header);
  int h = 0, w = 0;
  ASSERT_TRUE(readImageSize((dir / "huge.bmp").c_str(), h, w));
  EXPECT_EQ(w, 20000);
  EXPECT_EQ(h, 10000);
  unsigned char *buffer = nullptr;
  EXPECT_FALSE(loadImage((dir / "huge.bmp").c_str(), buffer, h, w));
  EXPECT_EQ(buffer, nullptr);
}

// A TIFF whose orientation tag says "rotate": the pixels come as stored.
class ImageLayerOrientation : public ::testing::TestWithParam<const char *> {};

TEST_P(ImageLayerOrientation, TagIsNotApplied) {
  TempDir dir;
  const std::string file = std::string("oriented.") + GetParam();
  const RunResult made = runShell("convert -size 6x2 xc:red -fill blue -draw 'point 0,0' -orient RightTop -quality 100 " +
                                      file + " && identify -format '%[orientation]' " + file,
                                  dir.path);
  if (made.exitCode != 0 || made.out != "RightTop") GTEST_SKIP() << "ImageMagick can't tag the file: " << made.out;
  unsigned char *buffer = nullptr;
  int h = 0, w = 0;
  ASSERT_TRUE(loadImage((dir / file).c_str(), buffer, h, w));
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 2);
  // The blue pixel is the stored top-left one: buffer row 1 (the top), column 0.
  EXPECT_GT(buffer[(1 * 6 + 0) * 3 + 2], 200);
  EXPECT_LT(buffer[(1 * 6 + 0) * 3 + 0], 60);
  std::free(buffer);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageLayerOrientation, ::testing::Values("tif"));

// A JPEG carrying an Exif block whose orientation says "turn 90 degrees"
// (ImageMagick writes no such block, so it is spliced in by hand after the
// start-of-image marker): the pixels still come as stored, 8x2 with the blue
// half on the left.  Also with a fill byte (0xFF) before the block, which
// the segment walk must step over as the codec does.
TEST(ImageLayer, JpegExifOrientationIsNotApplied) {
  for (const int fill : {0, 1}) {
  SCOPED_TRACE(fill ? "a fill byte before the Exif block" : "no fill byte");
  TempDir dir;
  cv::Mat bgr(2, 8, CV_8UC3, cv::Scalar(0, 0, 255));
  bgr(cv::Rect(0, 0, 4, 2)).setTo(cv::Scalar(255, 0, 0));
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100}));
  // Exif: "II*\0", first IFD at 8, one entry: tag 0x0112 (orientation),
  // type SHORT, count 1, value 6; no next IFD.
  const std::vector<unsigned char> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                                           1,   0,   0,  0, 6, 0, 0, 0, 0, 0, 0,    0};
  std::vector<unsigned char> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  app1[2] = static_cast<unsigned char>((app1.size() - 2) >> 8);
  app1[3] = static_cast<unsigned char>((app1.size() - 2) & 0xff);
  app1.insert(app1.begin(), static_cast<size_t>(fill), 0xFF);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  writeFile(dir / "oriented.jpg", std::string(jpeg.begin(), jpeg.end()));
  // The header reader finds the tag's value (6, little-endian) ...
  bool bigEndian = true;
  const long tagAt = image::orientationTagOffset(jpeg.data(), jpeg.size(), &bigEndian);
  ASSERT_GE(tagAt, 0);
  EXPECT_EQ(jpeg[static_cast<size_t>(tagAt)], 6);
  EXPECT_FALSE(bigEndian);
  // ... and the file really carries the tag: the codec's own default turns it.
  const cv::Mat turned = cv::imread(dir / "oriented.jpg", cv::IMREAD_COLOR);
  ASSERT_EQ(turned.cols, 2) << "the codec ignored the spliced orientation";

  unsigned char *buffer = nullptr;
  int h = 0, w = 0;
  ASSERT_TRUE(loadImage((dir / "oriented.jpg").c_str(), buffer, h, w));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 2);
  for (int row = 0; row < 2; ++row) {
    const unsigned char *left = buffer + (row * 8 + 0) * 3, *right = buffer + (row * 8 + 7) * 3;
    EXPECT_GT(left[2], 200) << "row " << row;  // blue
    EXPECT_LT(left[0], 60) << "row " << row;
    EXPECT_GT(right[0], 200) << "row " << row;  // red
    EXPECT_LT(right[2], 60) << "row " << row;
  }
  std::free(buffer);
  }
}
