#include "stripecode/boundaries.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "stripecode/preprocess.h"
#include "stripecode/sequences.h"
#include "scan/stripe_mark.h"

namespace stripecode {

namespace {

int stepOf(int from, int to, int b) { return ((to - from - 1) % b + b) % b; }

inline int maskBit(const unsigned char *bits, std::size_t k) { return (bits[k / 8] >> (7 - k % 8)) & 1; }

// A zero on either side counts as a crossing.
inline bool crosses(int d0, int d1) { return (d0 <= 0 && d1 >= 0) || (d0 >= 0 && d1 <= 0); }

}  // namespace

BlackLevel estimateBlackLevel(const unsigned char *positivo1, const unsigned char *negativo1, int width, int height,
                              const BitMatrix *mask) {
  BlackLevel level;
  if (width <= 0 || height <= 0 || mask == nullptr) return level;
  // Every kBlackLevelStep-th pixel of every kBlackLevelStep-th row is
  // enough for a median.  Histograms of positive plus negative, 0 .. 510.
  std::vector<std::size_t> histogram(3 * 511, 0);
  std::size_t rejected = 0, seen = 0;
  for (int y = 0; y < height; y += kBlackLevelStep)
    for (int x = 0; x < width; x += kBlackLevelStep) {
      const std::size_t k = std::size_t(y) * std::size_t(width) + std::size_t(x);
      ++seen;
      if (maskBit(mask->bits, k)) continue;
      ++rejected;
      for (int c = 0; c < 3; ++c) ++histogram[std::size_t(c) * 511 + positivo1[3 * k + c] + negativo1[3 * k + c]];
    }
  if (rejected * 100 < seen) return level;
  for (int c = 0; c < 3; ++c) {
    std::size_t below = 0;
    int v = 0;
    for (; v < 510; ++v) {
      below += histogram[std::size_t(c) * 511 + std::size_t(v)];
      if (2 * below >= rejected) break;
    }
    level.channel[c] = 0.5 * v;
  }
  return level;
}

bool preciseCrossing(const unsigned char *positivo1, const unsigned char *negativo1, const unsigned char *positivo2,
                     const unsigned char *negativo2, const unsigned char *maskBits, std::size_t start,
                     std::size_t stride, int t, double *position, const BlackLevel &black, double *weight) {
  // Positions t - kCrossingReach - 1 .. t + kCrossingReach + 2 of the line:
  // the transition t - kCrossingReach + 1 .. t + kCrossingReach and the two
  // samples each side of it that give the stripes' own levels.
  constexpr int first = -kCrossingReach - 1, last = kCrossingReach + 2, span = last - first + 1;
  for (int k = first; k <= last; ++k)
    if (!maskBit(maskBits, start + std::size_t(t + k) * stride)) return false;
  const unsigned char *positives[2] = {positivo1, positivo2}, *negatives[2] = {negativo1, negativo2};
  double weightSum = 0, weightedArea = 0;
  double strongest = 0;
  struct Signal {
    double rawStep, area;  // the step in grey levels; the transition's summed share
  };
  Signal signals[6];
  int count = 0;
  for (int pattern = 0; pattern < 2; ++pattern)
    for (int channel = 0; channel < 3; ++channel) {
      // The negative lights each channel where the pattern does not, so a
      // pixel's pattern plus negative, less the sensor's black level in
      // each, is its full lighting (ambient light included, which scales
      // with it): their difference over it is the pattern alone, free of
      // the surface's shading and albedo, a printed texture too.
      double d[span], raw[span], lit[span];
      bool dark = false;
      const double floor = 2 * black.channel[channel];
      for (int k = 0; k < span; ++k) {
        const std::size_t at = 3 * (start + std::size_t(t + first + k) * stride) + std::size_t(channel);
        const double p = positives[pattern][at], n = negatives[pattern][at];
        const double lighting = p + n - floor;
        raw[k] = p - n;
        lit[k] = lighting;
        dark = dark || lighting < kCrossingMinStep;
        d[k] = (p - n) / std::max(1.0, lighting);
      }
      if (dark) continue;
      auto lightingOf = [&](int a, int b) { return 0.5 * (lit[a] + lit[b]); };
      const double left = 0.5 * (d[0] + d[1]), right = 0.5 * (d[span - 2] + d[span - 1]);
      const double step = left - right;
      const double rawStep = 0.5 * (raw[0] + raw[1] - raw[span - 2] - raw[span - 1]);
      // A channel that keeps its level across the boundary says nothing; one
      // whose two samples of a side disagree has another edge or a change of
      // surface inside the window.
      if (std::fabs(rawStep) < kCrossingMinStep || std::fabs(step) < 0.2) continue;
      // The sensor's noise alone makes two samples of pattern minus negative
      // differ by up to kCrossingNoiseAllowance times its deviation in each
      // (sqrt 2 noise) and their difference (2 noise).
      const double allowance = kCrossingNoiseAllowance * 2 * black.noise;
      if (std::fabs(d[0] - d[1]) > 0.1 * std::fabs(step) + allowance / std::max(1.0, lightingOf(0, 1)) ||
          std::fabs(d[span - 2] - d[span - 1]) >
              0.1 * std::fabs(step) + allowance / std::max(1.0, lightingOf(span - 2, span - 1)))
        continue;
      // Each pixel of the transition holds the share of its width that lies
      // before the edge: their sum is the edge's distance from the start of
      // the transition, whatever symmetric blur spread it.
      double area = 0;
      for (int k = 2; k < span - 2; ++k) area += (d[k] - right) / step;
      signals[count++] = Signal{rawStep, area};
      strongest = std::max(strongest, std::fabs(rawStep));
    }
  for (int i = 0; i < count; ++i) {
    const double step = signals[i].rawStep;
    // Weak channels (a colour the surface reflects little) add more noise
    // than they remove.
    if (std::fabs(step) < 0.2 * strongest) continue;
    const double w = step * step;  // the inverse of the estimate's noise variance
    weightSum += w;
    weightedArea += w * signals[i].area;
  }
  if (weightSum <= 0) return false;
  const double edge = double(t + first + 2) - 0.5 + weightedArea / weightSum;
  // The sign change lies between t and t + 1; an edge placed far from it
  // means the model does not hold here.
  if (!(edge >= t - 0.5 && edge <= t + 1.5)) return false;
  *position = edge;
  if (weight != nullptr) *weight = weightSum;
  return true;
}

BcslTable bcslTableFromSequence(int b) {
  BcslTable table{b, 0, 0, {}};
  const std::vector<BcslStripe> &s = bcslSequence(b);
  if (s.empty()) return table;
  table.rows = b * b;
  table.columns = (b - 1) * (b - 1);
  table.entries.assign(std::size_t(table.rows) * std::size_t(table.columns), -1);
  for (std::size_t k = 0; k + 1 < s.size(); ++k) {
    const int c1 = s[k].color1, c3 = s[k].color2, c2 = s[k + 1].color1, c4 = s[k + 1].color2;
    const int row = (c1 - 1) * b + (c3 - 1);
    const int column = (b - 1) * stepOf(c1, c2, b) + stepOf(c3, c4, b);
    table.entries[std::size_t(row) * std::size_t(table.columns) + std::size_t(column)] = int(k);
  }
  return table;
}

const BcslTable &bcslTable3() {
  static const BcslTable table = bcslTableFromSequence(3);
  return table;
}

const BcslTable &bcslTable4() {
  static const BcslTable table = bcslTableFromSequence(4);
  return table;
}

const BcslTable &bcslTable6() {
  static const BcslTable table = bcslTableFromSequence(6);
  return table;
}

int bcslCode(int b, int c1, int c2, int c3, int c4) {
  if (c1 < 1 || c1 > b || c2 < 1 || c2 > b || c3 < 1 || c3 > b || c4 < 1 || c4 > b) {
    base::emitMessage("Error: invalid BCSL color\n");
    return -1;
  }
  const BcslTable *table = b == 3 ? &bcslTable3() : b == 4 ? &bcslTable4() : b == 6 ? &bcslTable6() : nullptr;
  if (table == nullptr) {
    base::emitMessage("Error: invalid BCSL base\n");
    return -1;
  }
  // A colour that stays the same is no boundary; its step (b - 1) would
  // address a column outside the row.
  if (c1 == c2 || c3 == c4) return -1;
  const int row = (c1 - 1) * b + (c3 - 1);
  const int column = (b - 1) * stepOf(c1, c2, b) + stepOf(c3, c4, b);
  return table->entries[std::size_t(row) * std::size_t(table->columns) + std::size_t(column)];
}

void lineThrough(float x1, float y1, float x2, float y2, float *kx, float *ky, float *k0) {
  if (x1 - x2 == 0.0f) {
    *kx = 1.0f;
    *ky = 0.0f;
    *k0 = x1;
    return;
  }
  *kx = (y1 - y2) / (x1 - x2);
  *ky = -1.0f;
  *k0 = *kx * x1 - y1;
}

int solveLinear2(float a11, float a12, float r1, float a21, float a22, float r2, float *x, float *y) {
  const double determinant = double(a11) * double(a22) - double(a21) * double(a12);
  if (!(determinant > 0.001 || determinant < -0.001)) return 0;
  *x = float((double(r1) * double(a22) - double(a12) * double(r2)) / determinant);
  *y = float((double(a11) * double(r2) - double(r1) * double(a21)) / determinant);
  return 1;
}

int intersectLines(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                   float *x, float *y) {
  float a11, a12, r1, a21, a22, r2;
  lineThrough(x1, y1, x2, y2, &a11, &a12, &r1);
  lineThrough(x3, y3, x4, y4, &a21, &a22, &r2);
  return solveLinear2(a11, a12, r1, a21, a22, r2, x, y);
}

namespace {

// Whether the crossing at `position` (between t and t + 1) sits on a step of
// the surface's own lighting, Positivo 1 plus Negativo 1 less the black
// level over all three channels: the levels two and three pixels beyond each
// side differ by more than `ratio` times and the lighting passes their
// geometric mean within `reach` pixels of the crossing.  That is where one
// surface ends in front of another: the colours change there because the
// surface does, not because a projected boundary falls there.  False when a
// pixel of t - 3 .. t + 4 is unusable.
bool atLightingStep(const unsigned char *positivo1, const unsigned char *negativo1, const unsigned char *bits,
                    std::size_t start, std::size_t stride, int t, double position, const BlackLevel &black,
                    double ratio, double reach) {
  double lighting[8];
  for (int k = 0; k < 8; ++k) {
    const std::size_t at = start + std::size_t(t - 3 + k) * stride;
    if (!maskBit(bits, at)) return false;
    double l = 0;
    for (int c = 0; c < 3; ++c) l += double(positivo1[3 * at + c]) + negativo1[3 * at + c] - 2 * black.channel[c];
    lighting[k] = std::max(1.0, l);
  }
  const double left = 0.5 * (lighting[0] + lighting[1]), right = 0.5 * (lighting[6] + lighting[7]);
  if (std::max(left, right) <= ratio * std::min(left, right)) return false;
  const double middle = std::sqrt(left * right);
  for (int k = 1; k < 6; ++k) {
    const double a = lighting[k], b = lighting[k + 1];
    if ((a - middle) * (b - middle) > 0 || a == b) continue;
    const double at = t - 3 + k + (middle - a) / (b - a);
    if (std::fabs(at - position) <= reach) return true;
  }
  return false;
}

// The first usable pixel of bits from .. to - 1 (to when there is none),
// whole zero bytes passed over at once.
std::size_t nextUsable(const unsigned char *bits, std::size_t from, std::size_t to) {
  std::size_t k = from;
  while (k < to && k % 8 != 0) {
    if (maskBit(bits, k)) return k;
    ++k;
  }
  while (k + 8 <= to && bits[k / 8] == 0) k += 8;
  for (; k < to; ++k)
    if (maskBit(bits, k)) return k;
  return to;
}

// For the columns first .. end - 1 of a width x height mask: the lowest and
// highest row (lowest > highest when none) of a usable pixel, found from the
// mask's bytes, most of which are 0.
void usableRowsOfColumns(const unsigned char *bits, std::size_t width, std::size_t height, int first, int end,
                         std::vector<int> *lowest, std::vector<int> *highest) {
  lowest->assign(std::size_t(end - first), int(height));
  highest->assign(std::size_t(end - first), -1);
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t a = y * width + std::size_t(first), b = y * width + std::size_t(end);
    for (std::size_t byte = a / 8; byte * 8 < b; ++byte) {
      if (bits[byte] == 0) continue;
      for (std::size_t k = std::max(byte * 8, a); k < std::min(byte * 8 + 8, b); ++k)
        if (maskBit(bits, k)) {
          const std::size_t column = k - a;
          (*lowest)[column] = std::min((*lowest)[column], int(y));
          (*highest)[column] = int(y);
        }
    }
  }
}

// The boundary scan shared by both crossing methods: negativo2 null places
// each crossing by the two samples of the boundary channel, else by
// preciseCrossing over both pattern pairs.
// Lines firstLine .. endLine - 1; the code buffer is cleared first when
// `clear` is set.
// The photographs' channels are in order O, and the marks are written in it;
// the precise crossing (negativo2 not null) reads and writes red first only.
template <image::ChannelOrder O>
void scanBoundaries(const unsigned char *positivo1, const unsigned char *negativo1, const unsigned char *positivo2,
                    const unsigned char *negativo2, int width, int height, const BitMatrix *mask,
                    unsigned char *codeBuffer, int b, int horizontal, bool clear, int firstLine, int endLine,
                    const BlackLevel &black) {
  constexpr bool redFirst = O == image::ChannelOrder::RedFirst;
  if (width <= 0 || height <= 0 || (!redFirst && negativo2 != nullptr)) return;
  // A pixel's colour, red first, for the palette.
  const auto classify = [b](const unsigned char *pixel) {
    if constexpr (redFirst) return classifyColor(b, pixel);
    const unsigned char rgb[3] = {pixel[2], pixel[1], pixel[0]};
    return classifyColor(b, rgb);
  };
  const std::size_t w = std::size_t(width), h = std::size_t(height);
  if (clear) std::memset(codeBuffer, 0, w * h * 3);

  // Pixel (x, y) is element y * width + x of every buffer and bit y * width + x
  // of the mask, so a scan line is a start index and a stride.
  const int lines = horizontal ? width : height;
  const int extent = horizontal ? height : width;
  const std::size_t stride = horizontal ? w : 1;
  const unsigned char *bits = mask->bits;

  const int first = std::max(firstLine, 0), end = std::min(endLine, lines);
  // A column's usable pixels lie between its first and last usable row
  // (lowest > highest: none); a position outside them, or before a row's
  // next usable pixel, is passed over as the scan would pass it, one
  // position at a time, for want of a usable pair.
  std::vector<int> lowest, highest;
  if (horizontal && end > first) usableRowsOfColumns(bits, w, h, first, end, &lowest, &highest);
  for (int line = first; line < end; ++line) {
    const std::size_t start = horizontal ? std::size_t(line) : std::size_t(line) * w;
    int from = kScanMargin, to = extent - kScanMargin;
    if (horizontal) {
      from = std::max(from, lowest[std::size_t(line - first)]);
      to = std::min(to, highest[std::size_t(line - first)]);
    }
    for (int t = from; t < to;) {
      const std::size_t p = start + std::size_t(t) * stride, q = p + stride;
      if (!maskBit(bits, p) || !maskBit(bits, q)) {
        // Neither t nor any position up to the unusable pixel's makes a pair.
        const int unusable = maskBit(bits, p) ? t + 1 : t;
        t = horizontal ? unusable + 1
                       : int(nextUsable(bits, start + std::size_t(unusable) + 1, start + std::size_t(to)) - start);
        continue;
      }
      const unsigned char *p1P = positivo1 + 3 * p, *n1P = negativo1 + 3 * p;
      const unsigned char *p1Q = positivo1 + 3 * q, *n1Q = negativo1 + 3 * q;
      // The first channel, red, green, blue, whose pattern crosses its negative.
      int channel = 0;
      for (; channel < 3; ++channel) {
        const int at = image::channelByte(O, channel);
        if (crosses(int(p1P[at]) - int(n1P[at]), int(p1Q[at]) - int(n1Q[at]))) break;
      }
      if (channel == 3) {
        ++t;
        continue;
      }
      channel = image::channelByte(O, channel);  // its byte from here on
      // The colour samples must lie on this scan line and on usable pixels.
      if (t - kSampleOffset < 0 || t + kSampleOffset > extent - 1) {
        ++t;
        continue;
      }
      const std::size_t before = p - std::size_t(kSampleOffset) * stride;
      const std::size_t after = p + std::size_t(kSampleOffset) * stride;
      if (!maskBit(bits, before) || !maskBit(bits, after)) {
        ++t;
        continue;
      }
      const int c1 = classify(positivo1 + 3 * before);
      const int c2 = classify(positivo1 + 3 * after);
      const int c3 = classify(positivo2 + 3 * before);
      const int c4 = classify(positivo2 + 3 * after);
      const int code = bcslCode(b, c1, c2, c3, c4);
      unsigned char *out = codeBuffer + 3 * p;
      if (code == -1) {
        if constexpr (redFirst)
          scan::encodeInvalid(out);
        else
          scan::encodeInvalidBlueFirst(out);
        ++t;
        continue;
      }
      // u = d0 / (d0 - d1): where the pattern's and the negative's straight
      // lines between P (at 0) and Q (at 1) meet.  Both differences 0: the
      // lines coincide and there is no position, so no mark.
      float u = 0.0f, v = 0.0f;
      if (!intersectLines(0.0f, float(p1P[channel]), 1.0f, float(p1Q[channel]), 0.0f, float(n1P[channel]),
                          1.0f, float(n1Q[channel]), &u, &v)) {
        ++t;
        continue;
      }
      double position = 0;
      // The precise scan leaves out a crossing where one surface ends in
      // front of another (atLightingStep): its colours are those of two
      // surfaces, and a partner found for it in the other camera places a
      // point off both.
      if (redFirst && negativo2 != nullptr && atLightingStep(positivo1, negativo1, bits, start, stride, t, t + double(u), black,
                                                 kLightingStepRatio, kLightingStepReach)) {
        ++t;
        continue;
      }
      if (redFirst && negativo2 != nullptr &&
          preciseCrossing(positivo1, negativo1, positivo2, negativo2, bits, start, stride, t, &position, black)) {
        // The mark goes on the pixel just before the crossing, which may be
        // P's neighbour; g is the nearest hundredth past that pixel.
        const int before = int(std::floor(position));
        const int g = int(std::lround((position - before) * 100.0));
        unsigned char *moved = codeBuffer + 3 * (start + std::size_t(before) * stride);
        scan::encodeBoundary(moved, g, code);
        t += kSampleOffset + 1;
        continue;
      }
      const int g = int(double(u) * 100.0);
      if constexpr (redFirst)
        scan::encodeBoundary(out, g, code);
      else
        scan::encodeBoundaryBlueFirst(out, g, code);
      t += kSampleOffset + 1;
    }
  }
}

}  // namespace

int dropMarksOutOfOrder(unsigned char *codeBuffer, int width, int height, int b, int horizontal) {
  const int n = (b * (b - 1)) * (b * (b - 1));
  if (width <= 0 || height <= 0 || n > 256) return 0;
  const std::size_t w = std::size_t(width), pixels = w * std::size_t(height);
  // Every boundary mark as (scan line, position, code), in one pass in
  // memory order, then ordered by line and position.
  struct Mark {
    int line, position, code;
  };
  std::vector<Mark> marks;
  scan::forEachBoundaryMark(codeBuffer, pixels, [&](std::size_t k, const unsigned char *at) {
    const int x = int(k % w), y = int(k / w);
    marks.push_back(horizontal ? Mark{x, y, scan::markCode(at)} : Mark{y, x, scan::markCode(at)});
  });
  if (horizontal)
    std::sort(marks.begin(), marks.end(), [](const Mark &p, const Mark &q) {
      return p.line != q.line ? p.line < q.line : p.position < q.position;
    });
  // Neighbours: consecutive marks of one line.
  auto neighbours = [&](std::size_t i) { return i > 0 && marks[i].line == marks[i - 1].line; };
  std::vector<int> gaps;
  for (std::size_t i = 1; i < marks.size(); ++i)
    if (neighbours(i)) gaps.push_back(marks[i].position - marks[i - 1].position);
  if (gaps.empty()) return 0;
  std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
  const int reach = int(kOrderGapFactor * gaps[gaps.size() / 2]);
  auto close = [&](std::size_t i) { return neighbours(i) && marks[i].position - marks[i - 1].position <= reach; };
  // The way the codes run along the lines, by the neighbours' votes.
  long long votes = 0;
  for (std::size_t i = 1; i < marks.size(); ++i)
    if (close(i)) votes += marks[i].code > marks[i - 1].code ? 1 : marks[i].code < marks[i - 1].code ? -1 : 0;
  const int way = votes >= 0 ? 1 : -1;
  std::vector<char> wrong(marks.size(), 0);
  for (std::size_t i = 1; i < marks.size(); ++i)
    if (close(i) && way * (marks[i].code - marks[i - 1].code) <= 0) wrong[i] = wrong[i - 1] = 1;
  int dropped = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (!wrong[i]) continue;
    const Mark &m = marks[i];
    const std::size_t k = horizontal ? std::size_t(m.position) * w + std::size_t(m.line)
                                     : std::size_t(m.line) * w + std::size_t(m.position);
    codeBuffer[3 * k] = codeBuffer[3 * k + 1] = codeBuffer[3 * k + 2] = 0;
    ++dropped;
  }
  return dropped;
}

double estimateSensorNoise(const unsigned char *positivo1, const unsigned char *negativo1, int width, int height,
                           const BitMatrix *mask) {
  if (width < 3 || height <= 0 || mask == nullptr) return 0;
  // Second differences along the rows of every channel, |a - 2b + c|, 0 ..
  // 510, on usable pixels; flat stretches (most of a stripe) hold noise
  // only, so the median holds the noise, the stripes' and the print's edges
  // being the minority.  For white noise of deviation s the second
  // difference has deviation s * sqrt(6), and the median of its size is
  // 0.6745 times that.  Channels the sensor clips at 0 pull the figure
  // down, edges and the rounding to whole levels push it up.
  std::vector<std::size_t> histogram(511, 0);
  std::size_t count = 0;
  const std::size_t w = std::size_t(width);
  for (int y = 0; y < height; y += kBlackLevelStep)
    for (int x = 1; x + 1 < width; x += 2) {
      const std::size_t k = std::size_t(y) * w + std::size_t(x);
      if (!maskBit(mask->bits, k - 1) || !maskBit(mask->bits, k) || !maskBit(mask->bits, k + 1)) continue;
      for (const unsigned char *photo : {positivo1, negativo1})
        for (int c = 0; c < 3; ++c) {
          const int a = photo[3 * (k - 1) + std::size_t(c)], b = photo[3 * k + std::size_t(c)],
                    d = photo[3 * (k + 1) + std::size_t(c)];
          ++histogram[std::size_t(std::abs(a - 2 * b + d))];
          ++count;
        }
    }
  if (count == 0) return 0;
  // The median with the level interpolated inside its bin (bin v covers
  // v - 0.5 .. v + 0.5; all of bin 0 is the non-negative half).
  std::size_t below = 0;
  for (int v = 0; v < 511; ++v) {
    const std::size_t here = histogram[std::size_t(v)];
    if (2 * (below + here) >= count) {
      const double share = here > 0 ? (0.5 * double(count) - double(below)) / double(here) : 0;
      const double median = v == 0 ? 0.5 * share : v - 0.5 + share;
      return median / (0.6745 * std::sqrt(6.0));
    }
    below += here;
  }
  return 0;
}

int smoothMarksAlongBoundaries(const unsigned char *positivo1, const unsigned char *negativo1,
                                const unsigned char *positivo2, const unsigned char *negativo2, int width, int height,
                                const BitMatrix *mask, unsigned char *codeBuffer, int horizontal,
                                const BlackLevel &black) {
  const double noise = black.noise;
  if (width <= 0 || height <= 0 || !(noise > 0)) return 0;
  const std::size_t w = std::size_t(width), pixels = w * std::size_t(height);
  const int lines = horizontal ? width : height, extent = horizontal ? height : width;
  const std::size_t stride = horizontal ? w : 1;
  struct Mark {
    int line, index, code;
    double position, variance;
  };
  std::vector<Mark> marks;
  scan::forEachBoundaryMark(codeBuffer, pixels, [&](std::size_t k, const unsigned char *at) {
    const int x = int(k % w), y = int(k / w);
    const int line = horizontal ? x : y, index = horizontal ? y : x;
    marks.push_back(Mark{line, index, scan::markCode(at), scan::markPosition(index, at), 0});
  });
  if (marks.empty()) return 0;
  if (horizontal)
    std::sort(marks.begin(), marks.end(), [](const Mark &p, const Mark &q) {
      return p.line != q.line ? p.line < q.line : p.index < q.index;
    });
  // Each mark's noise variance, from its crossing's weight on its own pixel
  // pair: the transition's kCrossingReach * 2 samples of pattern minus
  // negative, each of variance 2 noise^2, over the squared step.
  const double sampleVariance = 2 * (2 * kCrossingReach) * noise * noise * kCrossingNoiseExcess;
  for (Mark &m : marks) {
    double weight = 0, position = 0;
    const std::size_t start = horizontal ? std::size_t(m.line) : std::size_t(m.line) * w;
    if (!(m.index - kCrossingReach - 1 >= 0 && m.index + kCrossingReach + 2 < extent &&
          preciseCrossing(positivo1, negativo1, positivo2, negativo2, mask->bits, start, stride, m.index, &position,
                          black, &weight)))
      weight = kSmoothingFallbackWeight;
    m.variance = sampleVariance / weight;
  }
  // Where each line's marks start in the list.
  std::vector<std::size_t> lineStart(std::size_t(lines) + 1, 0);
  for (const Mark &m : marks) ++lineStart[std::size_t(m.line) + 1];
  for (int line = 0; line < lines; ++line) lineStart[std::size_t(line) + 1] += lineStart[std::size_t(line)];
  auto partner = [&](int line, int code, double near, double reach) -> const Mark * {
    if (line < 0 || line >= lines) return nullptr;
    const Mark *best = nullptr;
    // A line's marks run in the order of their positions.
    const auto begin = marks.begin() + std::ptrdiff_t(lineStart[std::size_t(line)]),
               end = marks.begin() + std::ptrdiff_t(lineStart[std::size_t(line) + 1]);
    for (auto at = std::lower_bound(begin, end, near - reach,
                                    [](const Mark &m, double from) { return m.position < from; });
         at != end && at->position <= near + reach; ++at) {
      if (at->code != code) continue;
      if (best == nullptr || std::fabs(at->position - near) < std::fabs(best->position - near)) best = &*at;
    }
    return best;
  };
  std::vector<double> smoothed(marks.size());
  constexpr int most = 2 * kSmoothingReach;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const Mark &m = marks[i];
    smoothed[i] = m.position;
    if (m.variance <= kSmoothingLeastNoise * kSmoothingLeastNoise) continue;
    // The same boundary on the neighbouring lines, each found near where the
    // last two found on that side point.
    double offsets[most + 1], positions[most + 1], variances[most + 1];
    int count = 1, sides = 0;
    offsets[0] = 0, positions[0] = m.position, variances[0] = m.variance;
    for (int side = -1; side <= 1; side += 2) {
      double near = m.position, slope = 0;
      int found = 0;
      for (int k = 1; k <= kSmoothingReach; ++k) {
        const Mark *n = partner(m.line + side * k, m.code, near + slope, kSmoothingStep);
        if (n == nullptr) break;
        slope = n->position - near;
        near = n->position;
        offsets[count] = side * k, positions[count] = n->position, variances[count] = n->variance, ++count, ++found;
      }
      sides += found > 0;
    }
    if (sides < 2) continue;
    // A weighted least-squares quadratic in the line offset (a straight line
    // through fewer than four marks), evaluated on the mark's own line, over
    // the widest reach up to kSmoothingReach lines whose fit the marks
    // follow within their noise (chi-square per degree of freedom at most
    // kSmoothingFitChi2): a boundary that bends more than a quadratic over
    // many lines is fitted over fewer.  A mark farther from the fit than
    // kSmoothingOutlier pixels and kSmoothingOutlierDeviations of its
    // deviations is left out and the fit made again; when that is the
    // mark's own, it keeps its place.
    bool used[most + 1];
    double fit = 0, fitVariance = -1;
    for (int reach = kSmoothingReach; reach >= 2 && fitVariance < 0; --reach) {
      for (int j = 0; j < count; ++j) used[j] = std::fabs(offsets[j]) <= reach;
      for (int round = 0; round < count; ++round) {
        int n = 0, left = 0, right = 0;
        for (int j = 0; j < count; ++j)
          if (used[j]) ++n, left += offsets[j] < 0, right += offsets[j] > 0;
        if (!used[0] || n < 3 || left == 0 || right == 0) break;
        const int terms = n >= 4 ? 3 : 2;
        // The normal matrix in 1, k, k^2, inverted by Gauss-Jordan.
        double a[3][3] = {{0}}, r[3] = {0, 0, 0};
        for (int j = 0; j < count; ++j) {
          if (!used[j]) continue;
          const double basis[3] = {1, offsets[j], offsets[j] * offsets[j]};
          for (int p = 0; p < terms; ++p) {
            for (int q = 0; q < terms; ++q) a[p][q] += basis[p] * basis[q] / variances[j];
            r[p] += basis[p] * positions[j] / variances[j];
          }
        }
        double inverse[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        bool singular = false;
        for (int c = 0; c < terms && !singular; ++c) {
          int pivot = c;
          for (int q = c + 1; q < terms; ++q)
            if (std::fabs(a[q][c]) > std::fabs(a[pivot][c])) pivot = q;
          if (std::fabs(a[pivot][c]) < 1e-12) {
            singular = true;
            break;
          }
          for (int k = 0; k < 3; ++k) std::swap(a[c][k], a[pivot][k]), std::swap(inverse[c][k], inverse[pivot][k]);
          const double d = a[c][c];
          for (int k = 0; k < 3; ++k) a[c][k] /= d, inverse[c][k] /= d;
          for (int q = 0; q < terms; ++q) {
            if (q == c) continue;
            const double f = a[q][c];
            for (int k = 0; k < 3; ++k) a[q][k] -= f * a[c][k], inverse[q][k] -= f * inverse[c][k];
          }
        }
        if (singular) break;
        double coefficient[3] = {0, 0, 0};
        for (int p = 0; p < terms; ++p)
          for (int q = 0; q < terms; ++q) coefficient[p] += inverse[p][q] * r[q];
        auto residual = [&](int j) {
          const double k = offsets[j];
          return positions[j] - (coefficient[0] + coefficient[1] * k + coefficient[2] * k * k);
        };
        int worst = -1;
        double worstExcess = 0;
        for (int j = 0; j < count; ++j) {
          if (!used[j]) continue;
          const double allowed = std::max(kSmoothingOutlier, kSmoothingOutlierDeviations * std::sqrt(variances[j]));
          const double excess = std::fabs(residual(j)) - allowed;
          if (excess > worstExcess) worst = j, worstExcess = excess;
        }
        if (worst >= 0) {
          used[worst] = false;
          continue;
        }
        double chi2 = 0;
        for (int j = 0; j < count; ++j)
          if (used[j]) chi2 += residual(j) * residual(j) / variances[j];
        if (chi2 <= kSmoothingFitChi2 * (n - terms)) fit = coefficient[0], fitVariance = inverse[0][0];
        break;
      }
    }
    if (fitVariance < 0) continue;
    smoothed[i] = fit;
  }
  // Each smoothed position back into the picture, on the pixel just before
  // it when that pixel is free, else kept within the mark's own pixel pair.
  int moved = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const Mark &m = marks[i];
    double position = smoothed[i];
    int before = int(std::floor(position));
    const std::size_t start = horizontal ? std::size_t(m.line) : std::size_t(m.line) * w;
    if (before != m.index) {
      const bool inside = before >= kScanMargin && before < extent - kScanMargin;
      if (!inside || !scan::isEmptyMark(codeBuffer + 3 * (start + std::size_t(before) * stride))) {
        before = m.index;
        position = std::min(std::max(position, double(m.index)), double(m.index) + 1);
      }
    }
    const int g = int(std::lround((position - before) * 100.0));
    unsigned char *from = codeBuffer + 3 * (start + std::size_t(m.index) * stride);
    unsigned char *to = codeBuffer + 3 * (start + std::size_t(before) * stride);
    if (to == from && scan::markHundredths(from) == g) continue;
    from[0] = from[1] = from[2] = 0;
    scan::encodeBoundary(to, g, m.code);
    ++moved;
  }
  return moved;
}

void decodeBoundaries(const unsigned char *positivo1, const unsigned char *negativo1,
                      const unsigned char *positivo2, int width, int height, const BitMatrix *mask,
                      unsigned char *codeBuffer, int b, int horizontal) {
  scanBoundaries<image::ChannelOrder::RedFirst>(positivo1, negativo1, positivo2, nullptr, width, height, mask,
                                                codeBuffer, b, horizontal, true, 0, horizontal ? width : height,
                                                BlackLevel{});
}

void decodeBoundariesPrecise(const unsigned char *positivo1, const unsigned char *negativo1,
                             const unsigned char *positivo2, const unsigned char *negativo2, int width, int height,
                             const BitMatrix *mask, unsigned char *codeBuffer, int b, int horizontal,
                             const BlackLevel &black) {
  scanBoundaries<image::ChannelOrder::RedFirst>(positivo1, negativo1, positivo2, negativo2, width, height, mask,
                                                codeBuffer, b, horizontal, true, 0, horizontal ? width : height, black);
  dropMarksOutOfOrder(codeBuffer, width, height, b, horizontal);
  smoothMarksAlongBoundaries(positivo1, negativo1, positivo2, negativo2, width, height, mask, codeBuffer, horizontal,
                             black);
}

void decodeBoundaryLines(const unsigned char *positivo1, const unsigned char *negativo1,
                         const unsigned char *positivo2, const unsigned char *negativo2, int width, int height,
                         const BitMatrix *mask, unsigned char *codeBuffer, int b, int horizontal, int firstLine,
                         int endLine, const BlackLevel &black) {
  scanBoundaries<image::ChannelOrder::RedFirst>(positivo1, negativo1, positivo2, negativo2, width, height, mask,
                                                codeBuffer, b, horizontal, false, firstLine, endLine, black);
}

void decodeBoundaryLinesPlain(const unsigned char *positivo1, const unsigned char *negativo1,
                              const unsigned char *positivo2, int width, int height, const BitMatrix *mask,
                              unsigned char *codeBuffer, int b, int horizontal, int firstLine, int endLine,
                              image::ChannelOrder order) {
  if (order == image::ChannelOrder::BlueFirst)
    scanBoundaries<image::ChannelOrder::BlueFirst>(positivo1, negativo1, positivo2, nullptr, width, height, mask,
                                                   codeBuffer, b, horizontal, false, firstLine, endLine, BlackLevel{});
  else
    scanBoundaries<image::ChannelOrder::RedFirst>(positivo1, negativo1, positivo2, nullptr, width, height, mask,
                                                  codeBuffer, b, horizontal, false, firstLine, endLine, BlackLevel{});
}

}  // namespace stripecode
