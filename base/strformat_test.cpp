#include "base/strformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string printfFixed(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

std::string fixed6(double v) {
  std::string out = "x";  // appended to what is there
  base::appendFixed6(out, v);
  return out.substr(1);
}

// The fast "%f" gives printf's text: at the ties of the sixth decimal (odd
// multiples of 1/128 and the like, exact in binary), at the signs of zero,
// at the extremes, and for a million coordinates of every size a point file
// holds.
TEST(StrFormat, Fixed6WritesWhatPrintfWrites) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0 / 128,
                                -1.0 / 128,
                                3.0 / 128,
                                5.0 / 128,
                                0.5e-6,
                                -0.5e-6,
                                1.5e-6,
                                2.5e-6,
                                0.0000004999,
                                -1e-300,
                                123456.0000005,
                                999999.9999995,
                                1e15 + 0.25,
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  for (int k = -4096; k <= 4096; ++k) values.push_back(k / 128.0 + (k % 3) * 1024.0);
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mm(-2000, 2000), exponent(-12, 12);
  for (int i = 0; i < 1000000; ++i) {
    values.push_back(mm(random));
    values.push_back(std::pow(10.0, exponent(random)) * (i % 2 ? 1 : -1));
    values.push_back(static_cast<float>(mm(random)));  // the single-precision values the search hands on
  }
  // Every binary exponent a double has, with random mantissas and signs.
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  for (int e = -80; e <= 50; ++e)
    for (int j = 1; j < 40; j += 2) values.push_back(std::ldexp(double(j), e));  // ties and their neighbours
  for (int e = 40; e <= 46; ++e)  // where the exact path hands over to the general one
    for (double d : {-0.75, -0.5, -1e-6, 0.0, 1e-6, 0.5, 0.75}) values.push_back(std::ldexp(1.0, e) + d);
  int differ = 0, overrun = 0;
  for (double v : values) {
    // writeFixed6 into a buffer of exactly kFixed6MaxChars, guard bytes after.
    char buf[base::kFixed6MaxChars + 8];
    std::memset(buf, '#', sizeof buf);
    const char *end = base::writeFixed6(buf, v);
    const std::string written(buf, static_cast<size_t>(end - buf));
    if (end - buf > base::kFixed6MaxChars || std::string(buf + base::kFixed6MaxChars, 8) != "########") ++overrun;
    if (fixed6(v) == printfFixed(v) && written == printfFixed(v)) continue;
    if (++differ <= 5)
      ADD_FAILURE() << "for " << printfFixed(v) << " got " << fixed6(v) << " and written " << written;
  }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(overrun, 0);
  // The longest text there is fills the whole room.
  char longest[base::kFixed6MaxChars];
  EXPECT_EQ(base::writeFixed6(longest, -std::numeric_limits<double>::max()) - longest, base::kFixed6MaxChars);
}

// A column with its hundredths, as the searches make it, gets printf's text
// from its digits: every hundredth of columns from 0 to the largest int.
TEST(StrFormat, HundredthsWritesWhatPrintfWrites) {
  int differ = 0, compared = 0;
  for (int whole : {0, 1, 9, 10, 99, 100, 511, 1023, 4095, 65535, 99999, 1 << 20, 123456789, 2147483646, 2147483647})
    for (int h = 0; h < 100; ++h) {
      char buf[32];
      const char *end = base::writeHundredths(buf, whole, h);
      const std::string written(buf, static_cast<size_t>(end - buf));
      ++compared;
      if (written == printfFixed(whole + h / 100.0)) continue;
      if (++differ <= 5) ADD_FAILURE() << whole << " + " << h << "/100: " << written;
    }
  EXPECT_EQ(differ, 0) << " of " << compared;
}

}  // namespace
