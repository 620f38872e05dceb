// The stripe-code image's pixel grammar, the one thing that passes from the
// decoder to the reconstruction.  A stripe-code image is a 24-bit RGB picture
// of the photographs' size (buffer row 0 = bottom row); each pixel is one of
//   (0, 0, 0)        nothing
//   (255, g, code)   a stripe boundary between this pixel and the next one
//                    along the scan direction (next column for vertical
//                    stripes, next row up for horizontal ones), g hundredths
//                    of a pixel past this pixel's centre, code the boundary's
//                    index in the projected sequence
//   (0, 255, 255)    the pattern crossed its negative but the colours gave no
//                    valid code
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scan {

enum class MarkKind { None, Boundary, Invalid };

struct StripeMark {
  MarkKind kind = MarkKind::None;
  int subpixelHundredths = 0;  // g, boundaries only
  int code = 0;                // boundaries only
};

constexpr std::uint8_t kBoundaryRed = 255;

// Reads the mark of one pixel (three bytes r, g, b).  Any red 255 is a
// boundary, whatever its other bytes hold.
inline bool isBoundaryMark(const std::uint8_t *pixel) { return pixel[0] == kBoundaryRed; }
inline bool isEmptyMark(const std::uint8_t *pixel) { return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0; }
inline bool isInvalidMark(const std::uint8_t *pixel) { return pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 255; }
inline int markCode(const std::uint8_t *pixel) { return pixel[2]; }
inline int markHundredths(const std::uint8_t *pixel) { return pixel[1]; }
// g / 100.0 for every byte g, the quotients the division gives (folded by
// the compiler, correctly rounded): positions are taken several times a
// pixel of the dense search.
struct HundredthsTable {
  double value[256];
  constexpr HundredthsTable() : value() {
    for (int g = 0; g < 256; ++g) value[g] = g / 100.0;
  }
};
inline constexpr HundredthsTable kHundredths{};
inline double hundredthsOf(std::uint8_t g) { return kHundredths.value[g]; }

// The boundary's sub-pixel position along the scan: the pixel's index plus g / 100.
inline double markPosition(int index, const std::uint8_t *pixel) { return index + hundredthsOf(pixel[1]); }

// Whether any of the n pixels from `pixels` is a boundary mark (reads
// exactly their 3 n bytes).  Sixteen pixels at a time are three 16-byte
// compares, whose first bytes of a pixel are every third bit of the masks.
inline bool anyBoundaryMark(const std::uint8_t *pixels, int n) {
  int k = 0;
#if defined(__SSE2__)
  const __m128i red = _mm_set1_epi8(static_cast<char>(kBoundaryRed));
  for (; k + 16 <= n; k += 16) {
    const std::uint8_t *p = pixels + 3 * k;
    const auto bytes = [&](int at) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)), red))));
    };
    const std::uint64_t mask = bytes(0) | bytes(16) << 16 | bytes(32) << 32;
    if (mask & 0x249249249249ull) return true;
  }
#endif
  bool any = false;
  for (; k < n; ++k) any |= pixels[3 * k] == kBoundaryRed;
  return any;
}

// Whether all n pixels from `pixels` are empty marks (every byte 0; reads
// exactly their 3 n bytes).
inline bool allEmptyMarks(const std::uint8_t *pixels, int n) {
  const std::size_t bytes = 3 * static_cast<std::size_t>(n);
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; k + 48 <= bytes; k += 48) {
    const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + at)); };
    const __m128i any = _mm_or_si128(_mm_or_si128(load(k), load(k + 16)), load(k + 32));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff) return false;
  }
#endif
  std::uint8_t any = 0;
  for (; k < bytes; ++k) any |= pixels[k];
  return any == 0;
}

inline StripeMark decodeMark(const std::uint8_t *pixel) {
  StripeMark m;
  if (isBoundaryMark(pixel)) {
    m.kind = MarkKind::Boundary;
    m.subpixelHundredths = pixel[1];
    m.code = pixel[2];
  } else if (isInvalidMark(pixel)) {
    m.kind = MarkKind::Invalid;
  }
  return m;
}

// Calls visit(pixelIndex, pixel) for every boundary mark among the code
// image's first `pixels` pixels, in memory order.  Nearly every byte of a code
// image is 0: memchr skips to the next 255, which is a mark when it is a
// pixel's red byte: its first, or with redByte 2 its last (a code image kept
// blue first, as a BMP stores it; see encodeBoundaryBlueFirst).
template <typename Visit>
void forEachBoundaryMark(const std::uint8_t *code, std::size_t pixels, Visit &&visit, int redByte = 0) {
  const std::uint8_t *const end = code + 3 * pixels;
  for (const std::uint8_t *at = code; at < end; ++at) {
    at = static_cast<const std::uint8_t *>(std::memchr(at, kBoundaryRed, std::size_t(end - at)));
    if (at == nullptr) return;
    const std::size_t offset = std::size_t(at - code);
    if (offset % 3 == std::size_t(redByte)) visit(offset / 3, at - redByte);
  }
}

// Writes a boundary; g and code keep their low 8 bits.
inline void encodeBoundary(std::uint8_t *pixel, int g, int code) {
  pixel[0] = kBoundaryRed;
  pixel[1] = static_cast<std::uint8_t>(g & 0xff);
  pixel[2] = static_cast<std::uint8_t>(code & 0xff);
}
inline void encodeInvalid(std::uint8_t *pixel) {
  pixel[0] = 0;
  pixel[1] = 255;
  pixel[2] = 255;
}
// The same two marks in a code image kept blue first (a 24-bit BMP's byte
// order, written to its file as it is): each pixel's three bytes reversed.
inline void encodeBoundaryBlueFirst(std::uint8_t *pixel, int g, int code) {
  pixel[2] = kBoundaryRed;
  pixel[1] = static_cast<std::uint8_t>(g & 0xff);
  pixel[0] = static_cast<std::uint8_t>(code & 0xff);
}
inline void encodeInvalidBlueFirst(std::uint8_t *pixel) {
  pixel[2] = 0;
  pixel[1] = 255;
  pixel[0] = 255;
}

// A mask image (stripecode --mask-images) has the stripe-code image's size
// and layout; each pixel is (255, 255, 255) where the decoder took the pixel
// as usable (lit by the pattern), (0, 0, 0) elsewhere.  A reader takes any
// red byte of 128 or more as usable.
inline void encodeMaskPixel(std::uint8_t *pixel, bool usable) {
  const std::uint8_t v = usable ? 255 : 0;
  pixel[0] = pixel[1] = pixel[2] = v;
}
inline bool isUsableMaskPixel(const std::uint8_t *pixel) { return pixel[0] >= 128; }

}  // namespace scan
