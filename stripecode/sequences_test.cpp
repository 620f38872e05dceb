/*
 * Checks the stripe lists and palettes against the properties the decoder's tables rely on, then
 * against literal text. The parameterised test proves the structure of a sequence for each
 * supported b, while the plain tests pin stripes at both ends, palette order and the empty result
 * for other bases. Both kinds are needed, since a reordered but still valid sequence would pass
 * the structural test alone.
 */
#include "stripecode/sequences.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace stripecode {

namespace {

// Formats stripes from .. to - 1 as in the source lists; the caller keeps to within s.size(), and
// indices must stay below 10 to give one digit each.
std::string digits(const std::vector<BcslStripe> &s, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) {
    if (!text.empty()) text += ' ';
    text += char('0' + s[i].color1);
    text += char('0' + s[i].color2);
  }
  return text;
}

class StripecodeSequence : public ::testing::TestWithParam<int> {};

// Every listed or generated sequence must be a closed BCSL sequence: n + 1
// stripes, both colours changing at every boundary, and each combination of
// (colours before, changes) exactly once.
TEST_P(StripecodeSequence, IsClosedAndUsesEveryCombinationOnce) {
  const int b = GetParam();
  const std::vector<BcslStripe> &s = bcslSequence(b);
  const size_t n = size_t(b * (b - 1)) * size_t(b * (b - 1));
  // Fatal, because front(), back() and s[k + 1] below need all n + 1 stripes; b = 3 gives n = 36,
  // so 37.
  ASSERT_EQ(s.size(), n + 1);
  EXPECT_EQ(s.front().color1, s.back().color1);
  EXPECT_EQ(s.front().color2, s.back().color2);
  // With the colours before fixed, the colours after determine the changes. Duplicates collapse,
  // and only b * b * (b - 1) * (b - 1) = n tuples are possible, so size n means each occurs once.
  std::set<std::tuple<int, int, int, int>> seen;
  for (size_t k = 0; k < n; ++k) {
    for (const BcslStripe &c : {s[k], s[k + 1]}) {
      ASSERT_GE(c.color1, 1);
      ASSERT_LE(c.color1, b);
      ASSERT_GE(c.color2, 1);
      ASSERT_LE(c.color2, b);
    }
    ASSERT_NE(s[k].color1, s[k + 1].color1) << "boundary " << k;
    ASSERT_NE(s[k].color2, s[k + 1].color2) << "boundary " << k;
    seen.insert({s[k].color1, s[k].color2, s[k + 1].color1, s[k + 1].color2});
  }
  EXPECT_EQ(seen.size(), n);
}

INSTANTIATE_TEST_SUITE_P(Bases, StripecodeSequence, ::testing::Values(3, 4, 6));

TEST(StripecodeSequences, ListedStripesAreWhereTheyBelong) {
  EXPECT_EQ(digits(bcslSequence(3), 0, 5), "11 22 33 11 23");
  EXPECT_EQ(digits(bcslSequence(3), 30, 37), "33 22 31 22 13 22 11");
  EXPECT_EQ(digits(bcslSequence(4), 0, 5), "14 21 32 43 22");
  EXPECT_EQ(digits(bcslSequence(4), 140, 145), "12 21 13 21 14");
  const std::vector<BcslStripe> &s6 = bcslSequence(6);
  ASSERT_EQ(s6.size(), 901u);
  EXPECT_EQ(digits(s6, 0, 20), "64 15 26 31 16 22 16 23 16 24 16 25 31 22 11 32 16 31 23 11");
  // The tail is the last three stripes, 898 to 900, so this also shows that the generated middle
  // has the right length.
  EXPECT_EQ(digits(s6, 898, 901), "63 15 64");
}

TEST(StripecodeSequences, OtherBasesAreEmpty) {
  for (int b : {0, 2, 5, 7}) {
    EXPECT_TRUE(bcslSequence(b).empty()) << b;
    EXPECT_TRUE(bcslPalette(b).empty()) << b;
  }
}

TEST(StripecodeSequences, PalettesInIndexOrder) {
  auto rgb = [](const std::vector<BcslColor> &p) {
    std::string text;
    for (const BcslColor &c : p)
      text += "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    return text;
  };
  EXPECT_EQ(rgb(bcslPalette(3)), "(255,0,0)(0,255,0)(0,0,255)");
  EXPECT_EQ(rgb(bcslPalette(4)), "(255,0,0)(0,255,0)(0,0,255)(255,0,255)");
  EXPECT_EQ(rgb(bcslPalette(6)), "(255,0,0)(0,255,0)(0,0,255)(0,255,255)(255,0,255)(255,255,0)");
}

}  // namespace

}  // namespace stripecode
