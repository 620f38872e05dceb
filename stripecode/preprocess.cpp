#include "stripecode/preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stripecode/sequences.h"

namespace stripecode {

using image::ChannelOrder;
using image::channelByte;

namespace {

double weightedSum(unsigned char red, unsigned char green, unsigned char blue) {
  return double(kLumaRed) * red + double(kLumaGreen) * green + double(kLumaBlue) * blue;
}

// The palettes as arrays of three bytes, in index order.
struct PaletteBytes {
  unsigned char colors[6][3];
  int count;
};

PaletteBytes paletteBytes(int b) {
  PaletteBytes p{};
  const std::vector<BcslColor> &palette = bcslPalette(b);
  p.count = int(palette.size());
  for (int i = 0; i < p.count; ++i) {
    p.colors[i][0] = palette[i].r;
    p.colors[i][1] = palette[i].g;
    p.colors[i][2] = palette[i].b;
  }
  return p;
}

const PaletteBytes *palette(int b) {
  static const PaletteBytes p3 = paletteBytes(3), p4 = paletteBytes(4), p6 = paletteBytes(6);
  switch (b) {
    case 3: return &p3;
    case 4: return &p4;
    case 6: return &p6;
    default: return nullptr;
  }
}

}  // namespace

int luminance(const unsigned char *pixel) { return int(weightedSum(pixel[0], pixel[1], pixel[2])); }

int luminanceOf(unsigned char red, unsigned char green, unsigned char blue) {
  return int(weightedSum(red, green, blue));
}

float luminanceOfFloat(unsigned char red, unsigned char green, unsigned char blue) {
  return float(weightedSum(red, green, blue));
}

float luminanceNormalized(const unsigned char *pixel) {
  return float(double(kLumaRed) * pixel[0] / 255.0 + double(kLumaGreen) * pixel[1] / 255.0 +
               double(kLumaBlue) * pixel[2] / 255.0);
}

namespace {

// Sets the mask's bit of every pixel k (memory order, k = y * width + x) of a
// width x height picture to usable(k).  Bit k of a mask of the picture's
// width is pixel k, so the bits are packed eight at a time while the picture
// is read in order; a mask of another width has its own bit layout, pixel by
// pixel then.
template <typename Usable>
void packMask(int width, int height, BitMatrix *mask, Usable usable) {
  if (mask->width != width) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        bitMatrixSet(mask, x, y, usable(std::size_t(y) * std::size_t(width) + std::size_t(x)) ? 1 : 0);
    return;
  }
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  unsigned char *bits = mask->bits;
  unsigned byte = 0;
  for (std::size_t k = 0; k < pixels; ++k) {
    byte = (byte << 1) | (usable(k) ? 1u : 0u);
    if (k % 8 == 7) {
      bits[k / 8] = static_cast<unsigned char>(byte);
      byte = 0;
    }
  }
  // The last byte's bits after the final pixel belong to no pixel; keep them.
  if (pixels % 8 != 0) {
    const unsigned shift = 8 - unsigned(pixels % 8);
    const unsigned keep = (1u << shift) - 1u;
    bits[pixels / 8] = static_cast<unsigned char>((byte << shift) | (bits[pixels / 8] & keep));
  }
}

}  // namespace

namespace {

// luminance(pixel) >= 1, exactly, in integers: the float weights are
// multiples of 2^-27 and every partial sum of luminance is exact in double,
// so the test is r Wr + g Wg + b Wb >= 2^27 with W = weight * 2^27.  A channel
// at 5 (red), 2 (green) or 14 (blue) passes on its own; clamped there, the
// sum fits 32 bits.
constexpr uint32_t kWeightScale = 1u << 27;
constexpr uint32_t kWr = uint32_t(double(kLumaRed) * kWeightScale), kWg = uint32_t(double(kLumaGreen) * kWeightScale),
                   kWb = uint32_t(double(kLumaBlue) * kWeightScale);
static_assert(double(kWr) == double(kLumaRed) * kWeightScale && double(kWg) == double(kLumaGreen) * kWeightScale &&
                  double(kWb) == double(kLumaBlue) * kWeightScale,
              "the luma weights are multiples of 2^-27");
static_assert(5 * kWr >= kWeightScale && 2 * kWg >= kWeightScale && 14 * kWb >= kWeightScale,
              "the clamps keep every channel that passes alone");

// lit[k] = 1 when luminance(pixel k) >= 1, else 0, for the n pixels in
// channel order O.
template <ChannelOrder O>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default"), optimize("O3")))
#endif
void litPixels(std::size_t n, const unsigned char *__restrict image, unsigned char *__restrict lit) {
  constexpr int R = channelByte(O, 0), G = channelByte(O, 1), B = channelByte(O, 2);
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char *p = image + 3 * k;
    const uint32_t r = p[R] < 5 ? p[R] : 5, g = p[G] < 2 ? p[G] : 2, b = p[B] < 14 ? p[B] : 14;
    lit[k] = r * kWr + g * kWg + b * kWb >= kWeightScale ? 1 : 0;
  }
}

// litPixels for a picture that is mostly black (a Negativo 1 around the
// object): runs of kBlackRun pixels whose bytes are all 0 are unlit without
// weighing each pixel.
constexpr std::size_t kBlackRun = 64;
template <ChannelOrder O>
void litPixelsSkippingBlack(std::size_t n, const unsigned char *image, unsigned char *lit) {
  std::size_t k = 0;
  for (; k + kBlackRun <= n; k += kBlackRun) {
    std::uint64_t words[kBlackRun * 3 / 8];
    std::memcpy(words, image + 3 * k, sizeof words);
    std::uint64_t any = 0;
    for (const std::uint64_t w : words) any |= w;
    if (any == 0)
      std::memset(lit + k, 0, kBlackRun);
    else
      litPixels<O>(kBlackRun, image + 3 * k, lit + k);
  }
  litPixels<O>(n - k, image + 3 * k, lit + k);
}

// Mask byte j of a picture-wide mask from usable[8j .. 8j + 7] >= threshold
// (threshold >= 1, so an unusable 0 never passes), first pixel in the high bit.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default"), optimize("O3")))
#endif
void packAtLeast(std::size_t bytes, const unsigned char *__restrict usable, unsigned char threshold,
                 unsigned char *__restrict bits) {
  for (std::size_t j = 0; j < bytes; ++j) {
    unsigned byte = 0;
    for (int i = 0; i < 8; ++i) byte |= unsigned(usable[8 * j + i] >= threshold) << (7 - i);
    bits[j] = static_cast<unsigned char>(byte);
  }
}

}  // namespace

void buildMask(int width, int height, const unsigned char *image, int threshold, int expected,
               BitMatrix *mask, ChannelOrder order) {
  if (width <= 0 || height <= 0) return;
  const bool blueFirst = order == ChannelOrder::BlueFirst;
  if (threshold == 1 && (expected == 0 || expected == 1) && mask->width == width) {
    // The driver's rule, luminance >= 1, in blocks of whole mask bytes.
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const std::size_t kBlock = 4096;
    unsigned char lit[kBlock];
    const unsigned char invert = expected == 1 ? 0 : 0xff;
    for (std::size_t k = 0; k < pixels; k += kBlock) {
      const std::size_t n = std::min(kBlock, pixels - k), whole = n / 8;
      if (blueFirst)
        litPixelsSkippingBlack<ChannelOrder::BlueFirst>(n, image + 3 * k, lit);
      else
        litPixelsSkippingBlack<ChannelOrder::RedFirst>(n, image + 3 * k, lit);
      unsigned char *bits = mask->bits + k / 8;
      packAtLeast(whole, lit, 1, bits);
      if (invert != 0)
        for (std::size_t j = 0; j < whole; ++j) bits[j] = static_cast<unsigned char>(bits[j] ^ invert);
      if (n % 8 != 0) {  // only in the last block; the bits after the final pixel belong to no pixel: kept
        const std::size_t count = n % 8;
        unsigned byte = bits[whole] & ((1u << (8 - count)) - 1u);
        for (std::size_t i = 0; i < count; ++i) byte |= unsigned(int(lit[8 * whole + i]) == expected) << (7 - i);
        bits[whole] = static_cast<unsigned char>(byte);
      }
    }
    return;
  }
  // The weighted terms of every byte value: the same products as luminance,
  // added in the same order, so the sums are bit for bit the same.
  static const struct Terms {
    double red[256], green[256], blue[256];
    Terms() {
      for (int v = 0; v < 256; ++v) {
        red[v] = double(kLumaRed) * v;
        green[v] = double(kLumaGreen) * v;
        blue[v] = double(kLumaBlue) * v;
      }
    }
  } terms;
  const int r = channelByte(order, 0), b = channelByte(order, 2);
  packMask(width, height, mask, [&](std::size_t k) {
    const unsigned char *px = image + 3 * k;
    const bool bright = int(terms.red[px[r]] + terms.green[px[1]] + terms.blue[px[b]]) >= threshold;
    return int(bright) == expected;
  });
}

int pixelContrast(const unsigned char *a, const unsigned char *b) {
  int c = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const int d = int(a[ch]) - int(b[ch]);
    c = std::max(c, d < 0 ? -d : d);
  }
  return c;
}

std::vector<long> contrastHistogram(int width, int height, const unsigned char *pattern,
                                    const unsigned char *negative) {
  if (width <= 0 || height <= 0) return {};
  std::vector<long> histogram(256, 0);
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  for (std::size_t k = 0; k < pixels; ++k) ++histogram[pixelContrast(pattern + 3 * k, negative + 3 * k)];
  return histogram;
}

int contrastThreshold(const std::vector<long> &histogram) {
  const int bins = std::min(int(histogram.size()), kContrastSearchLimit);
  int peak = 0;
  for (int c = 1; c < bins; ++c)
    if (histogram[c] > histogram[peak]) peak = c;
  if (bins == 0 || histogram[peak] == 0) return kMinAutoContrast;
  int end = peak + 1;
  while (end < bins && histogram[end] * 100 > histogram[peak]) ++end;
  return std::clamp(end, kMinAutoContrast, kContrastSearchLimit);
}

void buildContrastMask(int width, int height, const unsigned char *pattern, const unsigned char *negative,
                       int threshold, BitMatrix *mask) {
  if (width <= 0 || height <= 0) return;
  packMask(width, height, mask, [&](std::size_t k) {
    return pixelContrast(pattern + 3 * k, negative + 3 * k) >= threshold && luminance(negative + 3 * k) >= 1;
  });
}

namespace {

// contrast[k] = pixelContrast, usable[k] = contrast[k] when the negative is
// not black there, else 0, for the n pixels in channel order O.
template <ChannelOrder O>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default"), optimize("O3")))
#endif
void contrastAndUsable(std::size_t n, const unsigned char *__restrict pattern,
                       const unsigned char *__restrict negative, unsigned char *__restrict contrast,
                       unsigned char *__restrict usable) {
  constexpr int R = channelByte(O, 0), G = channelByte(O, 1), B = channelByte(O, 2);
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char *a = pattern + 3 * k, *b = negative + 3 * k;
    const int d0 = a[0] > b[0] ? a[0] - b[0] : b[0] - a[0];
    const int d1 = a[1] > b[1] ? a[1] - b[1] : b[1] - a[1];
    const int d2 = a[2] > b[2] ? a[2] - b[2] : b[2] - a[2];
    const int c = std::max(d0, std::max(d1, d2));
    const uint32_t r = b[R] < 5 ? b[R] : 5, g = b[G] < 2 ? b[G] : 2, bl = b[B] < 14 ? b[B] : 14;
    const bool lit = r * kWr + g * kWg + bl * kWb >= kWeightScale;
    contrast[k] = static_cast<unsigned char>(c);
    usable[k] = lit ? static_cast<unsigned char>(c) : 0;
  }
}

}  // namespace

int buildContrastMaskInOnePass(int width, int height, const unsigned char *pattern, const unsigned char *negative,
                               int threshold, unsigned char *scratch, BitMatrix *mask, ChannelOrder order) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  unsigned char *contrast = scratch, *usable = scratch + pixels;
  if (order == ChannelOrder::BlueFirst)
    contrastAndUsable<ChannelOrder::BlueFirst>(pixels, pattern, negative, contrast, usable);
  else
    contrastAndUsable<ChannelOrder::RedFirst>(pixels, pattern, negative, contrast, usable);
  if (threshold < 1 || threshold > 255) {
    // Four interleaved histograms, so that runs of equal contrasts don't
    // wait on one counter.
    std::vector<long> partial(4 * 256, 0), histogram(256, 0);
    std::size_t k = 0;
    for (; k + 4 <= pixels; k += 4)
      for (int i = 0; i < 4; ++i) ++partial[256 * i + contrast[k + i]];
    for (; k < pixels; ++k) ++partial[contrast[k]];
    for (int c = 0; c < 256; ++c) histogram[c] = partial[c] + partial[256 + c] + partial[512 + c] + partial[768 + c];
    threshold = contrastThreshold(histogram);
  }
  const unsigned char t = static_cast<unsigned char>(threshold);
  if (mask->width != width) {
    packMask(width, height, mask, [&](std::size_t i) { return usable[i] >= t; });
    return threshold;
  }
  packAtLeast(pixels / 8, usable, t, mask->bits);
  if (pixels % 8 != 0) {  // the last byte's bits after the final pixel belong to no pixel; keep them
    const std::size_t last = pixels / 8, count = pixels % 8;
    unsigned byte = mask->bits[last] & ((1u << (8 - count)) - 1u);
    for (std::size_t i = 0; i < count; ++i) byte |= unsigned(usable[8 * last + i] >= t) << (7 - i);
    mask->bits[last] = static_cast<unsigned char>(byte);
  }
  return threshold;
}

double colorDistance(const unsigned char *a, const unsigned char *b) {
  const int dr = int(a[0]) - int(b[0]), dg = int(a[1]) - int(b[1]), db = int(a[2]) - int(b[2]);
  return std::sqrt(double(dr * dr + dg * dg + db * db));
}

int nearestColor(const unsigned char (*colors)[3], int count, const unsigned char *pixel) {
  int best = -1;
  double smallest = 5000.0;  // above any RGB distance (at most 255 * sqrt(3))
  for (int i = 0; i < count; ++i) {
    const double d = colorDistance(colors[i], pixel);
    if (d < smallest) {
      smallest = d;
      best = i;
    }
  }
  return best + 1;
}

int classifyColor(int b, const unsigned char *pixel) {
  const PaletteBytes *p = palette(b);
  if (p == nullptr) return -1;
  return nearestColor(p->colors, p->count, pixel);
}

int paletteIndex(int b, unsigned char red, unsigned char green, unsigned char blue) {
  const PaletteBytes *p = palette(b);
  if (p == nullptr) return 0;
  for (int i = 0; i < p->count; ++i)
    if (p->colors[i][0] == red && p->colors[i][1] == green && p->colors[i][2] == blue) return i + 1;
  return 0;
}

}  // namespace stripecode
