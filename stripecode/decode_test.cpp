// A hand-made photograph set, one case a scan line, decoded and compared
// pixel by pixel with the marks worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "stripecode/boundaries.h"
#include "image/image.h"
#include "stripecode/preprocess.h"
#include "tests/support.h"

namespace stripecode {

namespace {

const int kWidth = 40;  // positions 4..35 are scanned; samples fit for 10..29

struct Rgb {
  unsigned char r, g, b;
};

// Each row is lit at one level.  In the "positive" rows the negative is grey
// 100 and every photographed colour has all channels above it; in the
// "negative" rows the negative is grey 150 and every colour lies below it.
// So the pattern minus its negative keeps one sign along the row, and
// crossings appear only where a case puts them.
struct Row {
  bool negative = false;
  struct Crossing {
    int t, channel, d0, d1;
  };
  std::vector<Crossing> crossings;  // pattern-1 channel set to negative + d at t and t + 1
  struct Sample {
    int x, pattern, color;
  };
  std::vector<Sample> samples;  // palette-like colour of one pixel (default colour 1)
  std::vector<int> masked;      // negative black here: mask bit 0
  struct Mark {
    int x;
    Rgb code;
  };
  std::vector<Mark> marks;  // expected non-black code pixels
};

// Colours around a boundary at t: pattern 1 c1 -> c2, pattern 2 c3 -> c4.
void colorsAround(Row &row, int t, int c1, int c2, int c3, int c4) {
  row.samples.push_back({t - 10, 1, c1});
  row.samples.push_back({t + 10, 1, c2});
  row.samples.push_back({t - 10, 2, c3});
  row.samples.push_back({t + 10, 2, c4});
}

Rgb paletteLike(bool negative, int color) {
  const unsigned char hi = negative ? 120 : 240, lo = negative ? 20 : 130;
  return {color == 1 ? hi : lo, color == 2 ? hi : lo, color == 3 ? hi : lo};
}

struct PhotoSet {
  int width = 0, height = 0;
  std::vector<unsigned char> positivo1, negativo1, positivo2, expected;
};

void put(std::vector<unsigned char> &image, int width, int x, int y, Rgb c) {
  unsigned char *p = &image[(std::size_t(y) * width + x) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

PhotoSet paint(const std::vector<Row> &rows) {
  PhotoSet s;
  s.width = kWidth;
  s.height = int(rows.size());
  const std::size_t bytes = std::size_t(s.width) * s.height * 3;
  s.positivo1.assign(bytes, 0);
  s.negativo1.assign(bytes, 0);
  s.positivo2.assign(bytes, 0);
  s.expected.assign(bytes, 0);
  for (int y = 0; y < s.height; ++y) {
    const Row &row = rows[y];
    const unsigned char level = row.negative ? 150 : 100;
    for (int x = 0; x < kWidth; ++x) {
      put(s.negativo1, kWidth, x, y, {level, level, level});
      put(s.positivo1, kWidth, x, y, paletteLike(row.negative, 1));
      put(s.positivo2, kWidth, x, y, paletteLike(row.negative, 1));
    }
    for (const Row::Sample &c : row.samples)
      put(c.pattern == 1 ? s.positivo1 : s.positivo2, kWidth, c.x, y, paletteLike(row.negative, c.color));
    for (const Row::Crossing &c : row.crossings) {
      s.positivo1[(std::size_t(y) * kWidth + c.t) * 3 + c.channel] = static_cast<unsigned char>(level + c.d0);
      s.positivo1[(std::size_t(y) * kWidth + c.t + 1) * 3 + c.channel] = static_cast<unsigned char>(level + c.d1);
    }
    for (int x : row.masked) put(s.negativo1, kWidth, x, y, {0, 0, 0});
    for (const Row::Mark &m : row.marks) put(s.expected, kWidth, m.x, y, m.code);
  }
  return s;
}

// Turns a set a quarter turn: new pixel (x, y) is old pixel (y, H - 1 - x),
// so old row H - 1 - x becomes new column x, with the position along it kept.
std::vector<unsigned char> quarterTurn(const std::vector<unsigned char> &image, int width, int height) {
  std::vector<unsigned char> turned(image.size());
  for (int y = 0; y < width; ++y)
    for (int x = 0; x < height; ++x)
      for (int c = 0; c < 3; ++c)
        turned[(std::size_t(y) * height + x) * 3 + c] = image[(std::size_t(height - 1 - x) * width + y) * 3 + c];
  return turned;
}

std::string differences(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want, int width) {
  std::ostringstream out;
  for (std::size_t i = 0; i < want.size(); i += 3)
    if (got[i] != want[i] || got[i + 1] != want[i + 1] || got[i + 2] != want[i + 2])
      out << " (" << (i / 3) % width << "," << (i / 3) / width << "): got " << int(got[i]) << "," << int(got[i + 1])
          << "," << int(got[i + 2]) << " want " << int(want[i]) << "," << int(want[i + 1]) << "," << int(want[i + 2])
          << "\n";
  return out.str();
}

// Writes the three photographs with the image layer, loads them back, builds
// the mask from the negative and decodes: the path the program takes.  With
// fileOrder the photographs stay in their files' channel order (blue first)
// and are decoded so, into a code image blue first, which is saved as it is
// and read back, as the program does with the plain crossing.
std::vector<unsigned char> decodeThroughFiles(const PhotoSet &s, int width, int height, int horizontal, int b = 3,
                                              bool fileOrder = false) {
  tests::TempDir dir;
  const std::string names[3] = {dir / "p1.bmp", dir / "n1.bmp", dir / "p2.bmp"};
  const std::vector<unsigned char> *images[3] = {&s.positivo1, &s.negativo1, &s.positivo2};
  unsigned char *loaded[3] = {nullptr, nullptr, nullptr};
  image::ChannelOrder order = image::ChannelOrder::RedFirst;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(saveImage(names[i].c_str(), images[i]->data(), height, width));
    int h = 0, w = 0;
    size_t capacity = 0;
    if (fileOrder) {
      EXPECT_TRUE(image::loadImageInFileOrder(names[i].c_str(), loaded[i], capacity, h, w, &order));
      EXPECT_EQ(order, image::ChannelOrder::BlueFirst);
    } else {
      EXPECT_TRUE(loadImage(names[i].c_str(), loaded[i], h, w));
    }
    EXPECT_EQ(h, height);
    EXPECT_EQ(w, width);
  }
  std::vector<unsigned char> code(std::size_t(width) * height * 3, 77);  // stale bytes must be overwritten
  if (loaded[0] && loaded[1] && loaded[2]) {
    BitMatrix *mask = bitMatrixCreate(width, height);
    buildMask(width, height, loaded[1], 1, 1, mask, order);
    if (fileOrder) {
      std::fill(code.begin(), code.end(), 0);  // decodeBoundaryLinesPlain writes the marks only
      decodeBoundaryLinesPlain(loaded[0], loaded[1], loaded[2], width, height, mask, code.data(), b, horizontal, 0,
                               horizontal ? width : height, order);
      const std::string name = dir / "code.bmp";
      EXPECT_TRUE(image::saveAs(image::Format::Bmp, name.c_str(), code.data(), height, width, order));
      unsigned char *saved = nullptr;
      int h = 0, w = 0;
      EXPECT_TRUE(loadImage(name.c_str(), saved, h, w));
      if (saved != nullptr && h == height && w == width) code.assign(saved, saved + code.size());
      std::free(saved);
    } else {
      decodeBoundaries(loaded[0], loaded[1], loaded[2], width, height, mask, code.data(), b, horizontal);
    }
    bitMatrixFree(mask);
  }
  for (unsigned char *p : loaded) std::free(p);
  return code;
}

std::vector<Row> handMadeRows() {
  const int R = 0, G = 1, B = 2;
  std::vector<Row> rows;
  Row r;
  // No crossing anywhere.
  rows.push_back(r);
  // Hundredths: d0 = 1, d1 = -2 -> 33 with boundary 0; 29, -71 -> 28 (u held as float) with boundary 1.
  r = {};
  r.crossings = {{15, R, 1, -2}};
  colorsAround(r, 15, 1, 2, 1, 2);
  r.marks = {{15, {255, 33, 0}}};
  rows.push_back(r);
  r = {};
  r.crossings = {{15, R, 29, -71}};
  colorsAround(r, 15, 2, 3, 2, 3);
  r.marks = {{15, {255, 28, 1}}};
  rows.push_back(r);
  // -1, 1 -> 50 with boundary 35; -7, 0 -> 100 with boundary 11 (row 1, column 3).
  r = {};
  r.negative = true;
  r.crossings = {{15, R, -1, 1}};
  colorsAround(r, 15, 2, 1, 2, 1);
  r.marks = {{15, {255, 50, 35}}};
  rows.push_back(r);
  r = {};
  r.negative = true;
  r.crossings = {{15, R, -7, 0}};
  colorsAround(r, 15, 1, 3, 2, 1);
  r.marks = {{15, {255, 100, 11}}};
  rows.push_back(r);
  // 0, 7 -> 0 with boundary 10 (row 8, column 1); the zero at 15 also
  // crosses with 14, which is masked so that the pair (14, 15) is skipped.
  r = {};
  r.negative = true;
  r.crossings = {{15, R, 0, 7}};
  r.masked = {14};
  colorsAround(r, 15, 3, 1, 3, 2);
  r.marks = {{15, {255, 0, 10}}};
  rows.push_back(r);
  // Red and green both cross: red (33) is measured.  Blue alone: blue (28).
  r = {};
  r.crossings = {{15, R, 1, -2}, {15, G, 29, -71}};
  colorsAround(r, 15, 1, 2, 1, 2);
  r.marks = {{15, {255, 33, 0}}};
  rows.push_back(r);
  r = {};
  r.crossings = {{15, B, 29, -71}};
  colorsAround(r, 15, 2, 3, 2, 3);
  r.marks = {{15, {255, 28, 1}}};
  rows.push_back(r);
  // After the boundary at 10 the crossing at 15 is not examined (it would be
  // marked 0,255,255), the one at 21 is.
  r = {};
  r.crossings = {{10, R, 1, -2}, {15, R, 1, -2}, {21, R, 1, -2}};
  colorsAround(r, 10, 1, 2, 1, 2);
  colorsAround(r, 21, 2, 3, 2, 3);
  r.marks = {{10, {255, 33, 0}}, {21, {255, 33, 1}}};
  rows.push_back(r);
  // Same colour on both sides in both patterns: no code, marked; the scan
  // goes on at 16, where the low value at 16 meets 17 (d -2 -> 140, g 1).
  r = {};
  r.crossings = {{15, R, 1, -2}};
  colorsAround(r, 16, 1, 2, 1, 2);
  r.marks = {{15, {0, 255, 255}}, {16, {255, 1, 0}}};
  rows.push_back(r);
  // Pattern 2 alone keeps its colour: no code either, at 15 and at 16.
  r = {};
  r.crossings = {{15, R, 1, -2}};
  r.samples = {{5, 1, 1}, {25, 1, 2}};
  r.marks = {{15, {0, 255, 255}}, {16, {0, 255, 255}}};
  rows.push_back(r);
  // Samples outside the line: crossings at 2 and 36 lie in the margins, at 6
  // and 30 their samples leave the line; each is skipped without a mark and
  // the boundary at 14 is still found.
  r = {};
  r.crossings = {{2, R, 1, -2}, {6, R, 1, -2}, {14, R, 1, -2}, {30, R, 1, -2}, {36, R, 1, -2}};
  colorsAround(r, 14, 1, 2, 1, 2);
  r.samples.push_back({0, 1, 2});  // colours for 6 and 30 as if their samples existed
  r.samples.push_back({16, 1, 3});
  r.samples.push_back({20, 1, 3});
  r.samples.push_back({39, 1, 2});
  r.marks = {{14, {255, 33, 0}}};
  rows.push_back(r);
  // The first and last positions whose samples fit: 10 and 29.
  r = {};
  r.crossings = {{10, R, 1, -2}, {29, R, 29, -71}};
  colorsAround(r, 10, 1, 2, 1, 2);
  colorsAround(r, 29, 2, 3, 2, 3);
  r.marks = {{10, {255, 33, 0}}, {29, {255, 28, 1}}};
  rows.push_back(r);
  // A sample on a masked pixel (5 before, then 25 after): no mark, and the
  // crossing at 16 is examined next.
  for (int maskedSample : {5, 25}) {
    r = {};
    r.crossings = {{15, R, 1, -2}};
    colorsAround(r, 15, 1, 2, 1, 2);
    colorsAround(r, 16, 2, 3, 2, 3);
    r.masked = {maskedSample};
    r.marks = {{16, {255, 1, 1}}};
    rows.push_back(r);
  }
  // Both differences 0 at 15 (14 masked as above): a valid code but no
  // position, so no mark; 16 then crosses with g 0.  Without a code, 15 is
  // marked 0,255,255 first.
  for (bool coded : {true, false}) {
    r = {};
    r.crossings = {{15, R, 0, 0}};
    r.masked = {14};
    if (coded) colorsAround(r, 15, 1, 2, 1, 2);
    colorsAround(r, 16, 2, 3, 2, 3);
    r.marks = {{16, {255, 0, 1}}};
    if (!coded) r.marks.push_back({15, {0, 255, 255}});
    rows.push_back(r);
  }
  // A masked pixel at 15 whose zero crosses both neighbours: the pairs
  // (14, 15) and (15, 16) are skipped though their colours give codes.
  r = {};
  r.crossings = {{14, R, 40, 0}};
  r.masked = {15};
  colorsAround(r, 14, 1, 2, 1, 2);
  colorsAround(r, 15, 2, 3, 2, 3);
  rows.push_back(r);
  return rows;
}

// The photographs read red first, and in their files' channel order.
class StripecodeDecodeInOrder : public testing::TestWithParam<bool> {};

TEST_P(StripecodeDecodeInOrder, HandMadeRowsPixelByPixel) {
  const std::vector<Row> rows = handMadeRows();
  const PhotoSet s = paint(rows);
  const std::vector<unsigned char> code = decodeThroughFiles(s, s.width, s.height, 0, 3, GetParam());
  EXPECT_EQ(differences(code, s.expected, s.width), "");
}

TEST_P(StripecodeDecodeInOrder, QuarterTurnScannedAlongColumns) {
  const PhotoSet s = paint(handMadeRows());
  PhotoSet t;
  t.width = s.height;
  t.height = s.width;
  t.positivo1 = quarterTurn(s.positivo1, s.width, s.height);
  t.negativo1 = quarterTurn(s.negativo1, s.width, s.height);
  t.positivo2 = quarterTurn(s.positivo2, s.width, s.height);
  const std::vector<unsigned char> expected = quarterTurn(s.expected, s.width, s.height);
  const std::vector<unsigned char> code = decodeThroughFiles(t, t.width, t.height, 1, 3, GetParam());
  EXPECT_EQ(differences(code, expected, t.width), "");
  // Scanned along rows instead, the turned set shows none of those marks.
  const std::vector<unsigned char> wrongWay = decodeThroughFiles(t, t.width, t.height, 0, 3, GetParam());
  EXPECT_NE(differences(wrongWay, expected, t.width), "");
}

// With an unsupported number of colours every candidate has invalid colours:
// each prints the message and is marked, and the scan goes on at t + 1.
TEST_P(StripecodeDecodeInOrder, UnsupportedBaseMarksEveryCandidate) {
  std::vector<Row> rows(2);
  rows[1].crossings = {{15, 0, 1, -2}};
  rows[1].marks = {{15, {0, 255, 255}}, {16, {0, 255, 255}}};
  const PhotoSet s = paint(rows);
  testing::internal::CaptureStdout();
  const std::vector<unsigned char> code = decodeThroughFiles(s, s.width, s.height, 0, 5, GetParam());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(differences(code, s.expected, s.width), "");
  EXPECT_EQ(out, "Error: invalid BCSL color\nError: invalid BCSL color\n");
}

INSTANTIATE_TEST_SUITE_P(StripecodeDecode, StripecodeDecodeInOrder, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "BlueFirst" : "RedFirst";
                         });

}  // namespace

}  // namespace stripecode
