#include "preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "sequences.h"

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

void buildMask(int width, int height, const unsigned char *image, int threshold, int expected,
               BitMatrix *mask) {
  if (width <= 0 || height <= 0) return;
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
  packMask(width, height, mask, [&](std::size_t k) {
    const unsigned char *px = image + 3 * k;
    const bool bright = int(terms.red[px[0]] + terms.green[px[1]] + terms.blue[px[2]]) >= threshold;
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
  while (end < bins && histogram[end] * 1000 > histogram[peak]) ++end;
  return std::clamp(2 * end - peak, kMinAutoContrast, kContrastSearchLimit);
}

void buildContrastMask(int width, int height, const unsigned char *pattern, const unsigned char *negative,
                       int threshold, BitMatrix *mask) {
  if (width <= 0 || height <= 0) return;
  packMask(width, height, mask, [&](std::size_t k) {
    return pixelContrast(pattern + 3 * k, negative + 3 * k) >= threshold && luminance(negative + 3 * k) >= 1;
  });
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
