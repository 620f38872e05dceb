// The precise crossing against the plain one on rendered photographs of a
// slanted plane and of a sphere, whose boundary crossings are known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "stripecode/boundaries.h"
#include "stripecode/edsclassicas.h"
#include "stripecode/sequences.h"
#include "scan/stripe_mark.h"

namespace stripecode {

namespace {

constexpr int kWidth = 320, kHeight = 160;

// What the projector puts at one point of the image: the stripe coordinate
// (boundary k at s = k + 1, so stripe m spans m .. m + 1) and the surface's
// shading, 0 where nothing is lit.
struct Lit {
  double stripe = 0;
  double shade = 0;
};
using Surface = std::function<Lit(double x, double y)>;

struct Photographs {
  std::vector<unsigned char> positivo1, negativo1, positivo2, negativo2;
};

// The four photographs of the b = 3 patterns: each pixel the mean of 16 x 16
// samples over its area (pixel centres at whole numbers), optionally blurred
// along the rows by a Gaussian of blurPx, lit by `ambient` (a share of the
// projector's full light, in every photograph), offset by the sensor's black
// level `black` (unlit pixels too) and given sensor noise.
Photographs render(const Surface &surface, double blurPx, double noise, double ambient = 0, double black = 0) {
  const std::vector<BcslStripe> &seq = bcslSequence(3);
  const std::vector<BcslColor> &palette = bcslPalette(3);
  const int n = 16;
  std::vector<double> img[4];
  for (auto &v : img) v.assign(std::size_t(kWidth) * kHeight * 3, 0.0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const Lit lit = surface(x + (i + 0.5) / n - 0.5, y + (j + 0.5) / n - 0.5);
          if (lit.shade <= 0) continue;
          const int m = int(std::floor(lit.stripe));
          if (m < 0 || m >= int(seq.size())) continue;
          const BcslColor c1 = palette[seq[m].color1 - 1], c2 = palette[seq[m].color2 - 1];
          const unsigned char one[3] = {c1.r, c1.g, c1.b}, two[3] = {c2.r, c2.g, c2.b};
          for (int ch = 0; ch < 3; ++ch) {
            const std::size_t at = (std::size_t(y) * kWidth + x) * 3 + ch;
            const double v = 220.0 * lit.shade / (n * n);
            img[0][at] += v * (one[ch] / 255.0 + ambient);
            img[1][at] += v * (1 - one[ch] / 255.0 + ambient);
            img[2][at] += v * (two[ch] / 255.0 + ambient);
            img[3][at] += v * (1 - two[ch] / 255.0 + ambient);
          }
        }
  if (blurPx > 0) {
    std::vector<double> kernel;
    for (int k = -4; k <= 4; ++k) kernel.push_back(std::exp(-0.5 * k * k / (blurPx * blurPx)));
    double sum = 0;
    for (double k : kernel) sum += k;
    for (auto &v : img) {
      std::vector<double> out(v.size(), 0.0);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          for (int k = -4; k <= 4; ++k) {
            const int xs = std::min(kWidth - 1, std::max(0, x + k));
            for (int ch = 0; ch < 3; ++ch)
              out[(std::size_t(y) * kWidth + x) * 3 + ch] +=
                  kernel[k + 4] / sum * v[(std::size_t(y) * kWidth + xs) * 3 + ch];
          }
      v = out;
    }
  }
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0.0, noise);
  Photographs p;
  std::vector<unsigned char> *bytes[4] = {&p.positivo1, &p.negativo1, &p.positivo2, &p.negativo2};
  for (int k = 0; k < 4; ++k)
    for (double v : img[k])
      bytes[k]->push_back(
          static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, v + black + gauss(rng))))));
  return p;
}

// Where boundary `code` crosses row y at pixel-centre row height, by
// bisection of the stripe coordinate; false when it does not on this row.
bool trueCrossing(const Surface &surface, int y, int code, double from, double to, double *x) {
  const double s = code + 1;
  double a = from, b = to;
  const Lit la = surface(a, y), lb = surface(b, y);
  if (la.shade <= 0 || lb.shade <= 0 || (la.stripe - s) * (lb.stripe - s) > 0) return false;
  for (int i = 0; i < 60; ++i) {
    const double m = 0.5 * (a + b);
    if ((surface(a, y).stripe - s) * (surface(m, y).stripe - s) <= 0) b = m;
    else a = m;
  }
  *x = 0.5 * (a + b);
  return true;
}

struct Errors {
  int marks = 0, wrong = 0;
  double rms = 0;
};

enum class Crossing { Plain, Precise, PreciseWithBlackLevel, PreciseWithNoise };

// The mask of the lit pixels.
BitMatrix *litMask(const Surface &surface) {
  BitMatrix *mask = bitMatrixCreate(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) bitMatrixSet(mask, x, y, surface(x, y).shade > 0 ? 1 : 0);
  return mask;
}

// The black level (and the noise) the precise decoding is given.
BlackLevel levelsFor(const Photographs &p, const BitMatrix *mask, Crossing method) {
  BlackLevel black;
  if (method == Crossing::PreciseWithBlackLevel || method == Crossing::PreciseWithNoise)
    black = estimateBlackLevel(p.positivo1.data(), p.negativo1.data(), kWidth, kHeight, mask);
  if (method == Crossing::PreciseWithNoise)
    black.noise = estimateSensorNoise(p.positivo1.data(), p.negativo1.data(), kWidth, kHeight, mask);
  return black;
}

// Decodes the rows (plain, precise, precise with the black level the
// photographs give, or with their noise too) and compares every boundary mark with the true crossing
// of its code near it.
Errors decodeAndCompare(const Surface &surface, const Photographs &p, Crossing method) {
  BitMatrix *mask = litMask(surface);
  std::vector<unsigned char> code(std::size_t(kWidth) * kHeight * 3);
  if (method != Crossing::Plain)
    decodeBoundariesPrecise(p.positivo1.data(), p.negativo1.data(), p.positivo2.data(), p.negativo2.data(), kWidth,
                            kHeight, mask, code.data(), 3, 0,
                            levelsFor(p, mask, method));
  else
    decodeBoundaries(p.positivo1.data(), p.negativo1.data(), p.positivo2.data(), kWidth, kHeight, mask, code.data(),
                     3, 0);
  bitMatrixFree(mask);
  Errors e;
  double sum = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const unsigned char *m = &code[(std::size_t(y) * kWidth + x) * 3];
      if (!scan::isBoundaryMark(m)) continue;
      ++e.marks;
      const double at = scan::markPosition(x, m);
      double truth = 0;
      if (!trueCrossing(surface, y, scan::markCode(m), at - 2, at + 2, &truth)) {
        ++e.wrong;
        continue;
      }
      sum += (at - truth) * (at - truth);
    }
  e.rms = std::sqrt(sum / std::max(1, e.marks - e.wrong));
  return e;
}

// A plane turned away from the projector: the stripes widen from ~20 to
// ~50 pixels across the image and lean with the rows, and the shading falls
// off across it.
Lit slantedPlane(double x, double y) {
  const double w = 1.0 + 0.0018 * x + 0.0004 * y;  // the perspective divide
  return Lit{(3.0 + 0.055 * x + 0.01 * y) / w, 0.9 - 0.0015 * x};
}

// A sphere of radius 75 pixels seen from the front, lit by stripes from the
// side: the stripes bend and narrow toward its rim, the shading follows the
// cosine of the light.
Lit sphere(double x, double y) {
  const double cx = 160, cy = 80, r = 75;
  const double dx = (x - cx) / r, dy = (y - cy) / r, rr = dx * dx + dy * dy;
  if (rr >= 0.97) return Lit{};
  const double dz = std::sqrt(1 - rr);
  // The projector looks along (sin 20, 0, cos 20): its column is the
  // surface point's coordinate across that direction.
  const double a = 20 * M_PI / 180;
  const double across = dx * std::cos(a) - dz * std::sin(a);
  const double shade = dx * std::sin(a) + dz * std::cos(a);
  if (shade < 0.15) return Lit{};
  return Lit{18.0 + across * 3.5, 0.2 + 0.8 * shade};
}

struct SurfaceCase {
  const char *name;
  Surface surface;
  double blurPx, noise;
  // The precise crossing's RMS must be at most this share of the plain one's
  // and below the absolute limit (pixels).
  double maxShareOfPlain, maxRms;
};

TEST(StripecodePreciseCrossing, BeatsThePlainCrossingOnAPlaneAndASphere) {
  const std::vector<SurfaceCase> cases{
      {"slanted plane", slantedPlane, 0, 0, 0.2, 0.01},
      {"sphere", sphere, 0, 0, 0.2, 0.012},
      {"slanted plane, blurred and noisy", slantedPlane, 0.8, 2, 0.6, 0.03},
      {"sphere, blurred and noisy", sphere, 0.8, 2, 0.6, 0.03},
  };
  for (const SurfaceCase &c : cases) {
    const Photographs p = render(c.surface, c.blurPx, c.noise);
    const Errors plain = decodeAndCompare(c.surface, p, Crossing::Plain);
    const Errors precise = decodeAndCompare(c.surface, p, Crossing::PreciseWithBlackLevel);
    std::printf("%s: plain %.4f px over %d marks, precise %.4f px over %d marks\n", c.name, plain.rms,
                plain.marks, precise.rms, precise.marks);
    ASSERT_GT(plain.marks, 300) << c.name;
    // The same boundaries are found, with the right codes.
    EXPECT_EQ(precise.marks, plain.marks) << c.name;
    EXPECT_EQ(precise.wrong, 0) << c.name;
    EXPECT_LE(precise.rms, c.maxShareOfPlain * plain.rms) << c.name;
    EXPECT_LT(precise.rms, c.maxRms) << c.name;
  }
}

// The sphere dark and printed with a checker of 9-pixel squares, the dark
// squares 0.44 times as bright as the light ones.
Lit darkCheckeredSphere(double x, double y) {
  Lit lit = sphere(x, y);
  const bool dark = (int(std::floor(x / 9)) + int(std::floor(y / 9))) % 2 != 0;
  lit.shade *= dark ? 0.2 : 0.45;
  return lit;
}

// A dark printed surface under ambient light with a black level of 8: the
// black level, estimated from the unlit pixels, is taken off each pixel's
// full lighting, and the crossing then beats the plain one clearly;
// dividing by the whole pattern plus negative instead does worse than the
// plain one.
TEST(StripecodePreciseCrossing, TakesTheBlackLevelOffOnADarkPrintedSurface) {
  const Photographs p = render(darkCheckeredSphere, 0, 1, 0.05, 8);
  BitMatrix *mask = litMask(darkCheckeredSphere);
  const BlackLevel black = estimateBlackLevel(p.positivo1.data(), p.negativo1.data(), kWidth, kHeight, mask);
  bitMatrixFree(mask);
  for (double level : black.channel) EXPECT_NEAR(level, 8, 0.5);
  const Errors plain = decodeAndCompare(darkCheckeredSphere, p, Crossing::Plain);
  const Errors unaware = decodeAndCompare(darkCheckeredSphere, p, Crossing::Precise);
  const Errors precise = decodeAndCompare(darkCheckeredSphere, p, Crossing::PreciseWithBlackLevel);
  std::printf("dark printed sphere: plain %.4f px, precise without the black level %.4f px, with it %.4f px (%d marks)\n",
              plain.rms, unaware.rms, precise.rms, precise.marks);
  ASSERT_GT(plain.marks, 150);
  EXPECT_EQ(precise.marks, plain.marks);
  EXPECT_EQ(precise.wrong, 0);
  EXPECT_LE(precise.rms, 0.7 * plain.rms);
  EXPECT_LE(precise.rms, 0.6 * unaware.rms);
}

// The black level is 0 when the mask rejects almost nothing (no unlit
// pixels to measure it on), and the median of the rejected pixels' mean
// otherwise.
TEST(StripecodePreciseCrossing, BlackLevelFromTheRejectedPixels) {
  const int w = 20, h = 10;
  std::vector<unsigned char> positivo(std::size_t(w) * h * 3, 120), negativo(std::size_t(w) * h * 3, 40);
  BitMatrix *mask = bitMatrixCreate(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bitMatrixSet(mask, x, y, 1);
  BlackLevel none = estimateBlackLevel(positivo.data(), negativo.data(), w, h, mask);
  for (double level : none.channel) EXPECT_EQ(level, 0);
  // Columns 0..4 unlit: red reads 6 and 8, green 11 and 11, blue 0 and 3.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 5; ++x) {
      bitMatrixSet(mask, x, y, 0);
      unsigned char *pp = &positivo[(std::size_t(y) * w + x) * 3], *nn = &negativo[(std::size_t(y) * w + x) * 3];
      pp[0] = 6, nn[0] = 8, pp[1] = 11, nn[1] = 11, pp[2] = 0, nn[2] = 3;
    }
  const BlackLevel black = estimateBlackLevel(positivo.data(), negativo.data(), w, h, mask);
  bitMatrixFree(mask);
  EXPECT_EQ(black.channel[0], 7);
  EXPECT_EQ(black.channel[1], 11);
  EXPECT_EQ(black.channel[2], 1.5);
}

// The sensor's noise measured on rendered photographs of known noise, within
// a quarter (the clipped dark channels of the pure colours pull it down); a
// noise-free picture gives only its rounding to whole grey levels.
TEST(StripecodeMarkSmoothing, MeasuresTheSensorNoise) {
  for (double noise : {0.0, 1.0, 2.0, 4.0}) {
    const Photographs p = render(slantedPlane, 0.8, noise);
    BitMatrix *mask = litMask(slantedPlane);
    const double measured = estimateSensorNoise(p.positivo1.data(), p.negativo1.data(), kWidth, kHeight, mask);
    bitMatrixFree(mask);
    std::printf("noise %.1f: measured %.3f\n", noise, measured);
    if (noise == 0)
      EXPECT_LT(measured, 0.3);
    else
      EXPECT_NEAR(measured, noise, 0.25 * noise);
  }
}

// The slanted plane an eighth as bright.
Lit dimSlantedPlane(double x, double y) {
  Lit lit = slantedPlane(x, y);
  lit.shade *= 0.125;
  return lit;
}

// Noisy dim photographs: each mark combined with the same boundary's marks
// on the neighbouring rows comes closer to the true crossing than the
// precise crossing alone, with the same marks.
TEST(StripecodeMarkSmoothing, NoisyBoundariesComeCloserAlongTheirCurve) {
  struct Case {
    const char *name;
    Surface surface;
    double blurPx, noise, ambient, black;
    double maxShare;  // smoothed RMS at most this share of the unsmoothed one
  };
  const std::vector<Case> cases{
      {"dim slanted plane, noisy", dimSlantedPlane, 0, 2, 0, 0, 0.4},
      {"dim slanted plane, blurred and noisy", dimSlantedPlane, 0.8, 2, 0, 0, 0.4},
      {"dark printed sphere, noisy", darkCheckeredSphere, 0, 1.5, 0.05, 8, 0.65},
      // Bright: the crossing alone is already better than the least noise
      // worth smoothing, and is kept.
      {"bright sphere, blurred and noisy", sphere, 0.8, 3, 0, 0, 1.0},
  };
  for (const Case &c : cases) {
    const Photographs p = render(c.surface, c.blurPx, c.noise, c.ambient, c.black);
    const Errors alone = decodeAndCompare(c.surface, p, Crossing::PreciseWithBlackLevel);
    const Errors smoothed = decodeAndCompare(c.surface, p, Crossing::PreciseWithNoise);
    std::printf("%s: precise %.4f px, smoothed %.4f px (%d marks)\n", c.name, alone.rms, smoothed.rms,
                smoothed.marks);
    ASSERT_GT(alone.marks, 150) << c.name;
    EXPECT_EQ(smoothed.marks, alone.marks) << c.name;
    EXPECT_EQ(smoothed.wrong, 0) << c.name;
    EXPECT_LE(smoothed.rms, c.maxShare * alone.rms) << c.name;
  }
}

// A dim boundary that steps by 1.4 pixels between two rows (one surface in
// front of another): the rows next to the step keep their own positions
// instead of being pulled toward the other side's.
TEST(StripecodeMarkSmoothing, ABoundaryThatStepsKeepsItsMarks) {
  const Surface stepped = [](double x, double y) {
    return Lit{3.0 + 0.05 * x + (y >= 79.5 ? 0.07 : 0.0), 0.11};
  };
  const Photographs p = render(stepped, 0, 2);
  BitMatrix *mask = litMask(stepped);
  BlackLevel black;
  black.noise = estimateSensorNoise(p.positivo1.data(), p.negativo1.data(), kWidth, kHeight, mask);
  std::vector<unsigned char> code(std::size_t(kWidth) * kHeight * 3);
  decodeBoundariesPrecise(p.positivo1.data(), p.negativo1.data(), p.positivo2.data(), p.negativo2.data(), kWidth,
                          kHeight, mask, code.data(), 3, 0, black);
  bitMatrixFree(mask);
  int checked = 0;
  double worst = 0;
  for (int y = 77; y <= 82; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const unsigned char *m = &code[(std::size_t(y) * kWidth + x) * 3];
      if (!scan::isBoundaryMark(m)) continue;
      const double at = scan::markPosition(x, m);
      double truth = 0;
      ASSERT_TRUE(trueCrossing(stepped, y, scan::markCode(m), at - 2, at + 2, &truth));
      worst = std::max(worst, std::fabs(at - truth));
      ++checked;
    }
  std::printf("rows beside the step: %d marks, worst %.3f px\n", checked, worst);
  EXPECT_GT(checked, 60);
  EXPECT_LT(worst, 0.4);
}

// Marks of code `code` within 1.5 pixels of x on the rows 20 .. 139.
int marksNear(const Photographs &p, const Surface &surface, bool precise, int code, double x) {
  BitMatrix *mask = litMask(surface);
  std::vector<unsigned char> buffer(std::size_t(kWidth) * kHeight * 3);
  if (precise)
    decodeBoundariesPrecise(p.positivo1.data(), p.negativo1.data(), p.positivo2.data(), p.negativo2.data(), kWidth,
                            kHeight, mask, buffer.data(), 3, 0);
  else
    decodeBoundaries(p.positivo1.data(), p.negativo1.data(), p.positivo2.data(), kWidth, kHeight, mask,
                     buffer.data(), 3, 0);
  bitMatrixFree(mask);
  int n = 0;
  for (int y = 20; y < 140; ++y)
    for (int xi = 0; xi < kWidth; ++xi) {
      const unsigned char *m = &buffer[(std::size_t(y) * kWidth + xi) * 3];
      n += scan::isBoundaryMark(m) && scan::markCode(m) == code && std::fabs(scan::markPosition(xi, m) - x) < 1.5;
    }
  return n;
}

// A plane whose stripes run 20 pixels wide; from column 176.3 on, either a
// second surface behind it (the stripes half a stripe further on, so that
// the colours change at the edge as at boundary 11) or the same plane
// printed darker from column 180, where boundary 11 truly falls.  The plain
// scan marks the edge as boundary 11 on every row; the precise one leaves
// it out when the lighting steps by more than 3:1 there, and keeps a true
// boundary on a print of less contrast.
TEST(StripecodePreciseCrossing, NoMarkWhereASurfaceEndsInFrontOfAnother) {
  struct Case {
    const char *name;
    bool behind;      // a second surface behind from column 176.3, else a print from column 180
    double shade;     // its shading (the plane's is 0.9)
    bool marked;      // whether the precise scan marks it
  };
  const std::vector<Case> cases{
      {"a surface behind, a quarter as bright", true, 0.225, false},
      {"a surface behind, a sixth as bright", true, 0.15, false},
      {"a print at boundary 11, half as bright", false, 0.45, true},
      {"a print at boundary 11, a quarter as bright", false, 0.225, false},
  };
  for (const Case &c : cases) {
    const double edge = c.behind ? 176.3 : 180.0;
    const Surface surface = [&](double x, double) {
      if (x < edge) return Lit{3.0 + 0.05 * x, 0.9};
      return Lit{(c.behind ? 3.5 : 3.0) + 0.05 * x, c.shade};
    };
    const Photographs p = render(surface, 0, 0);
    const int rows = 120;
    EXPECT_EQ(marksNear(p, surface, false, 11, edge), rows) << c.name;
    EXPECT_EQ(marksNear(p, surface, true, 11, edge), c.marked ? rows : 0) << c.name;
    // The boundaries away from the step keep their marks.
    EXPECT_EQ(marksNear(p, surface, true, 9, 140.0), rows) << c.name;
  }
}

// One hand-made row of 40 pixels, red to green in pattern 1 and green to
// blue in pattern 2 at `edge` (pixel centres at whole numbers), each pixel
// its area's mix; `spoil` changes the row before it is decoded.
struct Row {
  std::vector<unsigned char> p1, n1, p2, n2;
  std::vector<unsigned char> bits = std::vector<unsigned char>(5, 0xff);  // 40 usable pixels
};

Row makeRow(double edge, double level) {
  Row r;
  const double red[3] = {1, 0, 0}, green[3] = {0, 1, 0}, blue[3] = {0, 0, 1};
  for (int x = 0; x < 40; ++x) {
    const double before = std::min(1.0, std::max(0.0, edge - (x - 0.5)));
    for (int ch = 0; ch < 3; ++ch) {
      const double one = before * red[ch] + (1 - before) * green[ch];
      const double two = before * green[ch] + (1 - before) * blue[ch];
      r.p1.push_back(static_cast<unsigned char>(std::lround(level * one)));
      r.n1.push_back(static_cast<unsigned char>(std::lround(level * (1 - one))));
      r.p2.push_back(static_cast<unsigned char>(std::lround(level * two)));
      r.n2.push_back(static_cast<unsigned char>(std::lround(level * (1 - two))));
    }
  }
  return r;
}

// The precise crossing on single rows: exact on a clean edge, and refused
// (so that the plain crossing is kept) where its model does not hold.
TEST(StripecodePreciseCrossing, HandMadeRows) {
  enum class Spoil { None, MaskedSample, NextEdgeInPattern1, NextEdgeInBoth, Dark };
  struct Case {
    const char *name;
    double edge;
    int t;  // where the boundary channel changes sign
    Spoil spoil;
    bool placed;
  };
  const std::vector<Case> cases{
      {"edge a third past the pixel", 20.33, 20, Spoil::None, true},
      {"edge just before the next pixel", 20.97, 20, Spoil::None, true},
      {"a sample of the window unusable", 20.33, 20, Spoil::MaskedSample, false},
      {"pattern 1's next edge in the window: pattern 2 alone", 20.33, 20, Spoil::NextEdgeInPattern1, true},
      {"the next edge in the window in both patterns", 20.33, 20, Spoil::NextEdgeInBoth, false},
      {"too dark to measure", 20.33, 20, Spoil::Dark, false},
  };
  for (const Case &c : cases) {
    Row r = makeRow(c.edge, c.spoil == Spoil::Dark ? 6 : 200);
    if (c.spoil == Spoil::MaskedSample) r.bits[(c.t - kCrossingReach - 1) / 8] &= ~(0x80 >> ((c.t - kCrossingReach - 1) % 8));
    if (c.spoil == Spoil::NextEdgeInPattern1 || c.spoil == Spoil::NextEdgeInBoth)
      for (int x = c.t + kCrossingReach + 2; x < 40; ++x) {  // a narrow stripe: back to red and green
        const unsigned char red[3] = {200, 0, 0}, green[3] = {0, 200, 0};
        for (int ch = 0; ch < 3; ++ch) {
          r.p1[3 * x + ch] = red[ch];
          r.n1[3 * x + ch] = static_cast<unsigned char>(200 - red[ch]);
          if (c.spoil != Spoil::NextEdgeInBoth) continue;
          r.p2[3 * x + ch] = green[ch];
          r.n2[3 * x + ch] = static_cast<unsigned char>(200 - green[ch]);
        }
      }
    double at = -1;
    const bool placed = preciseCrossing(r.p1.data(), r.n1.data(), r.p2.data(), r.n2.data(), r.bits.data(), 0, 1, c.t,
                                        &at);
    EXPECT_EQ(placed, c.placed) << c.name;
    if (c.placed) {
      EXPECT_NEAR(at, c.edge, 0.005) << c.name;
    }
  }
}

}  // namespace

}  // namespace stripecode
