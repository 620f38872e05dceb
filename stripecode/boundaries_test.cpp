#include "stripecode/boundaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stripecode/preprocess.h"
#include "stripecode/sequences.h"
#include "scan/stripe_mark.h"

namespace stripecode {

namespace {

// ---- marks out of the sequence's order --------------------------------------

// Rows 1..5 of a 240 x 6 picture carry marks every 20 columns whose codes
// run one way (up, or down for `reversed`), the median gap 20 and the reach
// 50; row 0 carries the case's marks.  The marks of row 0 left afterwards
// are compared with `kept`; the other rows keep all theirs.
TEST(StripecodeMarkOrder, MarksOutOfOrderAreCleared) {
  struct Mark {
    int column, code;
  };
  struct Case {
    const char *name;
    bool reversed;
    int b;
    std::vector<Mark> row;
    std::vector<int> kept;  // columns of row 0 still marked
  };
  const std::vector<Case> cases{
      {"in order", false, 3, {{10, 4}, {30, 5}, {50, 6}, {70, 8}}, {10, 30, 50, 70}},
      // Which of an inverted pair is wrong is not known: both go.
      {"a wrong code after a right one", false, 3, {{10, 4}, {30, 2}, {50, 6}, {70, 7}}, {50, 70}},
      {"a repeated code", false, 3, {{10, 4}, {30, 4}, {50, 5}}, {50}},
      {"out of order but farther apart than the reach", false, 3, {{10, 9}, {70, 3}, {90, 4}}, {10, 70, 90}},
      {"a picture whose codes run down", true, 3, {{10, 9}, {30, 8}, {50, 10}, {70, 6}}, {10, 70}},
      {"six colours: codes keep only 8 bits", false, 6, {{10, 4}, {30, 2}, {50, 6}}, {10, 30, 50}},
  };
  const int width = 240, height = 6;
  for (const Case &c : cases) {
    std::vector<unsigned char> code(std::size_t(width) * height * 3, 0);
    auto mark = [&](int x, int y, int k) { scan::encodeBoundary(&code[(std::size_t(y) * width + x) * 3], 37, k); };
    for (int y = 1; y < height; ++y)
      for (int i = 0; i < 11; ++i) mark(10 + 20 * i, y, c.reversed ? 30 - i : 3 + i);
    for (const Mark &m : c.row) mark(m.column, 0, m.code);
    const int dropped = dropMarksOutOfOrder(code.data(), width, height, c.b, 0);
    std::vector<int> kept;
    for (int x = 0; x < width; ++x)
      if (scan::isBoundaryMark(&code[std::size_t(x) * 3])) kept.push_back(x);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(dropped, int(c.row.size() - c.kept.size())) << c.name;
    for (int y = 1; y < height; ++y)
      for (int i = 0; i < 11; ++i)
        EXPECT_TRUE(scan::isBoundaryMark(&code[(std::size_t(y) * width + 10 + 20 * i) * 3])) << c.name;
  }
}

// The same on columns: a horizontal-stripe picture's scan lines.
TEST(StripecodeMarkOrder, ColumnsOfAHorizontalStripePicture) {
  const int width = 4, height = 120;
  std::vector<unsigned char> code(std::size_t(width) * height * 3, 0);
  for (int x = 0; x < width; ++x)
    for (int i = 0; i < 5; ++i)
      scan::encodeBoundary(&code[(std::size_t(10 + 20 * i) * width + x) * 3], 0, x == 2 && i == 2 ? 1 : 5 + i);
  // Column 2 reads 5, 6, 1, 8, 9 upward: 6 and 1 go.
  EXPECT_EQ(dropMarksOutOfOrder(code.data(), width, height, 3, 1), 2);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(scan::isBoundaryMark(&code[(std::size_t(10 + 20 * i) * width + 2) * 3]), i != 1 && i != 2) << i;
}

// ---- code tables -----------------------------------------------------------

TEST(StripecodeTables, ThreeColourTableIsTheListedOne) {
  const int listed[9][4] = {{0, 3, 6, 9},     {14, 17, 19, 11}, {28, 34, 22, 24},
                            {26, 29, 18, 21}, {1, 31, 33, 35},  {15, 4, 8, 13},
                            {16, 23, 32, 12}, {27, 5, 7, 25},   {2, 10, 20, 30}};
  const BcslTable &t = bcslTable3();
  ASSERT_EQ(t.rows, 9);
  ASSERT_EQ(t.columns, 4);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.entries[r * 4 + c], listed[r][c]) << r << "," << c;
}

TEST(StripecodeTables, EveryBoundaryExactlyOnce) {
  for (const BcslTable *t : {&bcslTable3(), &bcslTable4(), &bcslTable6()}) {
    // For b = 3 this gives 6 * 6 = 36 boundaries, the same as 9 rows of 4 columns, so a table
    // without repeats has no gaps either.
    const int b = t->b, n = (b * (b - 1)) * (b * (b - 1));
    ASSERT_EQ(t->rows, b * b);
    ASSERT_EQ(t->columns, (b - 1) * (b - 1));
    std::vector<int> count(n, 0);
    for (int e : t->entries) {
      // The range is asserted before counting because e indexes count.
      ASSERT_GE(e, 0) << "b=" << b;
      ASSERT_LT(e, n) << "b=" << b;
      ++count[e];
    }
    for (int k = 0; k < n; ++k) EXPECT_EQ(count[k], 1) << "b=" << b << " boundary " << k;
  }
  EXPECT_TRUE(bcslTableFromSequence(5).entries.empty());
}

// Every boundary of every sequence decodes to its own index.
TEST(StripecodeTables, CodeInvertsTheSequences) {
  for (int b : {3, 4, 6}) {
    const std::vector<BcslStripe> &s = bcslSequence(b);
    for (std::size_t k = 0; k + 1 < s.size(); ++k)
      ASSERT_EQ(bcslCode(b, s[k].color1, s[k + 1].color1, s[k].color2, s[k + 1].color2), int(k))
          << "b=" << b;
  }
}

// ---- bcslCode --------------------------------------------------------------

TEST(StripecodeBcslCode, ValuesAndMessages) {
  struct Case {
    // c1 to c2 is the change in pattern 1, c3 to c4 the one in pattern 2. With b = 3, colours 1,
    // 3, 2, 1 take row (1 - 1) * 3 + (2 - 1) = 1.
    int b, c1, c2, c3, c4, code;
    const char *message;
  };
  const std::vector<Case> cases{
      {3, 1, 2, 1, 2, 0, ""},
      {3, 2, 3, 2, 3, 1, ""},
      {3, 2, 1, 2, 1, 35, ""},
      {3, 1, 3, 2, 1, 11, ""},   // row 1, column 3
      {3, 3, 1, 3, 2, 10, ""},   // row 8, column 1
      {4, 1, 2, 4, 1, 0, ""},    // stripes 14 21
      {4, 2, 1, 1, 4, 143, ""},  // stripes 21 14
      {6, 6, 1, 4, 5, 0, ""},    // stripes 64 15
      {6, 1, 6, 5, 4, 899, ""},  // stripes 15 64
      {3, 1, 1, 1, 2, -1, ""},   // pattern 1 unchanged: no boundary, no message
      {3, 3, 1, 3, 3, -1, ""},   // pattern 2 unchanged in the last row
      {6, 6, 6, 6, 6, -1, ""},
      {3, 0, 1, 2, 3, -1, "Error: invalid BCSL color\n"},
      {3, 1, 2, 3, 4, -1, "Error: invalid BCSL color\n"},
      {3, -1, -1, -1, -1, -1, "Error: invalid BCSL color\n"},
      {5, 1, 2, 3, 4, -1, "Error: invalid BCSL base\n"},
      {2, 1, 2, 2, 1, -1, "Error: invalid BCSL base\n"},
  };
  for (const Case &c : cases) {
    // The capture wraps the call alone, since -1 with no text (no boundary) and -1 with an error
    // differ only in what is printed.
    testing::internal::CaptureStdout();
    const int code = bcslCode(c.b, c.c1, c.c2, c.c3, c.c4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << c.b << ": " << c.c1 << c.c2 << c.c3 << c.c4;
    EXPECT_EQ(out, c.message) << c.b << ": " << c.c1 << c.c2 << c.c3 << c.c4;
  }
}

// ---- line numerics ---------------------------------------------------------

TEST(StripecodeLines, LineThrough) {
  float kx = 9, ky = 9, k0 = 9;
  lineThrough(2, 1, 2, 5, &kx, &ky, &k0);
  EXPECT_EQ(kx, 1.0f);
  EXPECT_EQ(ky, 0.0f);
  EXPECT_EQ(k0, 2.0f);
  // The coefficients satisfy kx * x + ky * y = k0: at (0, 3) that is 0 - 3 = -3, and at (1, 5) it
  // is 2 - 5 = -3.
  lineThrough(0, 3, 1, 5, &kx, &ky, &k0);
  EXPECT_EQ(kx, 2.0f);
  EXPECT_EQ(ky, -1.0f);
  EXPECT_EQ(k0, -3.0f);
}

TEST(StripecodeLines, SolveLinear2DeterminantLimit) {
  struct Case {
    float a11, a22;
    int solved;
  };
  // With zeros off the diagonal the determinant is a11 * a22, so the cases bracket a limit on its
  // magnitude between 0.0005 and 0.002, for both signs.
  for (const Case &c : std::vector<Case>{{0.0005f, 1, 0}, {0.002f, 1, 1}, {-0.0005f, 1, 0}, {1, -0.002f, 1}, {0, 0, 0}}) {
    float x = 7, y = 8;
    EXPECT_EQ(solveLinear2(c.a11, 0, 1, 0, c.a22, 3, &x, &y), c.solved) << c.a11 << " " << c.a22;
    if (c.solved) {
      EXPECT_FLOAT_EQ(x, 1 / c.a11);
      EXPECT_FLOAT_EQ(y, 3 / c.a22);
    } else {
      // A refused system must leave the caller's values untouched.
      EXPECT_EQ(x, 7);
      EXPECT_EQ(y, 8);
    }
  }
}

// g = trunc(u * 100) for the crossing of the pattern's line (0, p) - (1, p')
// with the negative's line; u = d0 / (d0 - d1) rounded to float.
TEST(StripecodeLines, CrossingPositionHundredths) {
  struct Case {
    int d0, d1, g;
  };
  for (const Case &c : std::vector<Case>{{0, 7, 0}, {-7, 0, 100}, {-1, 1, 50}, {1, -2, 33}, {29, -71, 28}, {155, -100, 60}}) {
    const float n0 = 100, n1 = 120;
    float u = -1, v = -1;
    ASSERT_EQ(intersectLines(0, n0 + c.d0, 1, n1 + c.d1, 0, n0, 1, n1, &u, &v), 1);
    // Widening before the multiplication matters: 0.29 held as float lies just under 0.29 and
    // truncates to 28, while a float product would round up to 29.
    EXPECT_EQ(int(double(u) * 100.0), c.g) << c.d0 << "," << c.d1;
  }
  float u = 5, v = 6;
  EXPECT_EQ(intersectLines(0, 10, 1, 20, 0, 10, 1, 20, &u, &v), 0);  // coincident lines
  EXPECT_EQ(u, 5);
  EXPECT_EQ(v, 6);
}

}  // namespace

}  // namespace stripecode
