// Projector coordinate per pixel of a "Vertical" stripe-code image.
//
// On each buffer row, two decoded boundaries with consecutive codes k and
// k + 1 bound the projector stripe between them: every pixel centre x between
// their sub-pixel positions x_k = column + g / 100 and x_{k+1} gets
//   u = k + (x - x_k) / (x_{k+1} - x_k),
// in stripe units (boundary k at u = k).  The boundary pixel itself keeps
// u = k exactly, at its sub-pixel position x_k rather than its centre.
//
// With the decoder's mask, a stripe inside a chain whose width differs from
// a neighbour's by more than maskedInnerWidthRatio gets u only near its two
// boundaries (nearBoundary of its width from each, a quarter by default),
// and a chain's end stripe next to the mask's end only near the boundary it
// shares with the chain (endReach).
//
// Where the surface creases inside a stripe, u is not straight there: it
// runs on with the slope of the stripe on one side up to the crease and with
// that of the other side after it.  So when the two neighbours of a stripe
// (same chain of consecutive codes) have widths w_l and w_r, one at least
// 1.2 times the other, and the stripe's own width w lies between them, u is
// taken as two straight pieces of slopes 1 / w_l and 1 / w_r that meet at
// the distance a = (1 - w / w_r) / (1 / w_l - 1 / w_r) from x_k, where
// together they climb one stripe (followCreases).  A gentler change of
// width is a curved surface (or the perspective's bend): there u is the
// cubic through x_k and x_{k+1} whose slopes at each are those of the
// parabola through that boundary and its two neighbours, or at a chain's
// end stripe of the parabola through it and its one neighbour
// (followCurvature).
//
// The image carries no mask of the object, only its marks, so the object's
// extent is what the marks enclose: no u before a row's first mark or after
// its last, none across an invalid mark, across codes that are not
// consecutive, or across a gap wider than the gap limit.  With the decoder's
// mask image (stripecode --mask-images) no stripe that holds an unusable
// pixel (a shadow, a hole, a depth edge the decoder saw) is filled, and the
// stripes the object's outline cuts are filled near their boundary.  The
// decoder marks a boundary only where the pixel, its neighbour and both
// colour samples are on usable pixels, so a depth edge or a shadow leaves
// either a jump of the codes or a gap much wider than the stripes around it:
// both stop the interpolation.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ordered_work.h"
#include "scan/stripe_mark.h"

namespace stereomatch {

namespace dense {

// Which way the codes run along a row (by increasing column).  The decoder
// names a boundary after the stripe on its lower-column side, so a camera
// that sees the projector's stripes unmirrored gives k, then k + 1.
enum class CodeOrder { AlongScan, AgainstScan, Either };

struct ProjectorCoordinateOptions {
  // Widest gap (pixels) between two boundaries that is interpolated: this
  // factor times the image's median gap between consecutive boundaries ...
  double maxGapFactor = 2.5;
  // ... unless this is positive, then it is the limit itself.
  double maxGapPx = 0;
  CodeOrder codeOrder = CodeOrder::AlongScan;
  // A stripe is filled only when no stripe next to it on the row (in the same
  // chain of consecutive codes) is wider or narrower by more than this
  // factor: a crease or a step of the surface inside a stripe, which linear
  // interpolation can't follow, changes the widths there.  0: no test.
  double maxWidthRatio = 1.3;
  // The same test where the decoder's mask is given: the mask already stops
  // the filling at a shadow or a depth edge, and the crease rule follows a
  // crease, so by default there is no width test then.
  double maskedMaxWidthRatio = 0;
  // Where the mask is given: a stripe with a linked neighbour on both sides
  // whose width and one of theirs differ by more than this factor gets u
  // only on its pixels within nearBoundary of its width from either
  // boundary.  Neither the crease's two pieces nor the cubic follows what
  // the surface does inside such a stripe (a bump, a fold, a crease that is
  // not where the widths put it): u strays there by up to a tenth of a
  // stripe in the middle, millimetres of depth, while close to a boundary it
  // can't stray far from the boundary's own u.  0: no test.
  double maskedInnerWidthRatio = 1.2;
  double nearBoundary = 0.25;
  // Where the mask is given: the end stripe of a chain whose end boundary
  // has the mask's end (the outline, or a hole) within this many of its
  // widths beyond it gets u only within nearBoundary of its width from the
  // boundary it shares with the chain.  Towards an outline the surface turns
  // away faster than the widths of the stripes before tell, so u lags there
  // by up to 0.04 stripe at the far end (millimetres), most on fine relief.
  // 0: none.
  double endReach = 1;
  // The crease rule above; false: straight interpolation in every stripe.
  bool followCreases = true;
  // Inside a stripe with a linked neighbour on either side or both, its
  // width and theirs all within 1.2 times of each other (no crease), u
  // follows the cubic that bends with the widths around it rather than a
  // straight piece; false: straight.
  bool followCurvature = true;
  // A stripe whose chain has no other stripe (nothing to compare widths
  // with: a leg, a narrow face, a stretch between two broken marks) is
  // filled only when this is true.
  bool fillLoneStripes = false;
  // With a mask of usable pixels only: the stripe that the object's outline
  // cuts at the end of a chain of filled stripes, when the mask ends within
  // outlineReach widths of the chain's last stripe, gets u (running on with
  // that stripe's width) on its first outlineFill widths from the boundary.
  // Near the outline the stripes narrow quickly, so u drifts off with the
  // distance from the boundary: a quarter of a width keeps it close.
  // outlineFill 0: none.
  double outlineReach = 1.5;
  double outlineFill = 0.25;
};

// A vector allocator that leaves new elements as they come (a resize
// without a fill), for arrays written in full right after.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <typename U>
  UnfilledAllocator(const UnfilledAllocator<U> &) noexcept {}
  template <typename U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

// u of every pixel of one image: NaN where there is none.  subpixel[p] is the
// sample's offset from the pixel's column in hundredths: g for a boundary
// pixel that carries a u, else 0 (the pixel centre).
struct ProjectorCoordinates {
  int width = 0;
  int height = 0;
  // Every element is written by computeProjectorCoordinates.
  std::vector<float, UnfilledAllocator<float>> u;  // buffer row * width + column
  std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>> subpixel;
  double medianGapPx = 0;  // 0 when the image has no pair of consecutive boundaries
  double gapLimitPx = 0;   // the limit that was applied
  long pairs = 0;          // stripes filled (pairs of boundaries, and outline stripes)
  long pixels = 0;         // pixels with a u
};

// Rows of u tested, counted and cleared four floats at a time: most of a
// picture carries no u (NaN), and the dense stage passes over it at each
// step.
//
// Whether any of u[0 .. n) is a number (not NaN).
inline bool anyCoordinate(const float *u, int n) {
  int k = 0;
#if defined(__SSE2__)
  for (; k + 16 <= n; k += 16) {
    __m128i ordered = _mm_setzero_si128();
    for (int j = 0; j < 16; j += 4) {
      const __m128 v = _mm_loadu_ps(u + k + j);
      ordered = _mm_or_si128(ordered, _mm_castps_si128(_mm_cmpord_ps(v, v)));
    }
    if (_mm_movemask_epi8(ordered) != 0) return true;
  }
#endif
  bool any = false;
  for (; k < n; ++k) any |= u[k] == u[k];
  return any;
}

// How many of u[0 .. n) are numbers.
inline long countCoordinates(const float *u, int n) {
  long count = 0;
  int k = 0;
#if defined(__SSE2__)
  // Each lane counts its numbers: a compare's all-ones lane is -1.
  __m128i lanes = _mm_setzero_si128();
  for (; k + 4 <= n; k += 4) {
    const __m128 v = _mm_loadu_ps(u + k);
    lanes = _mm_sub_epi32(lanes, _mm_castps_si128(_mm_cmpord_ps(v, v)));
  }
  std::int32_t lane[4];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(lane), lanes);
  count = static_cast<long>(lane[0]) + lane[1] + lane[2] + lane[3];
#endif
  for (; k < n; ++k) count += u[k] == u[k];
  return count;
}

// u[0 .. n) = NaN.
inline void clearCoordinates(float *u, int n) {
  int k = 0;
#if defined(__SSE2__)
  const __m128 none = _mm_set1_ps(NAN);
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(u + k, none);
#endif
  for (; k < n; ++k) u[k] = NAN;
}

// The sub-pixel column of the u sample of column x whose subpixel byte is
// `hundredths`: x + hundredths / 100.0.
inline double sampleColumnOf(int x, std::uint8_t hundredths) { return x + scan::hundredthsOf(hundredths); }

// The sub-pixel column of pixel (x, y)'s u sample.
inline double sampleColumn(const ProjectorCoordinates &pc, int x, int y) {
  return sampleColumnOf(x, pc.subpixel[static_cast<std::size_t>(y) * pc.width + x]);
}

// Median distance (pixels) between consecutive boundaries (codes in
// `order`, no mark between them) over all rows of a W x H stripe-code image
// (ImageBuffer layout, buffer row 0 at the bottom); 0 when there is none.
double medianBoundaryGap(const unsigned char *image, int W, int H, CodeOrder order);

// Fills one row's u (W floats, NaN where none) and subpixel bytes from the
// row's W pixels (3 bytes each), with the given gap limit (options'
// maxGapFactor and maxGapPx are not read).  maskRow, when not null, is the
// same row of the decoder's mask image (W pixels, stripe_mark.h): no stripe
// holding an unusable pixel is filled, and the stripes the outline cuts are
// (options.outlineReach, outlineFill).  Returns the number of stripes filled.
long interpolateRow(const unsigned char *row, int W, double gapLimitPx,
                    const ProjectorCoordinateOptions &options, float *u, std::uint8_t *subpixel,
                    const unsigned char *maskRow = nullptr);

// The median gap and the gap limit that computeProjectorCoordinates finds
// for an image and applies to its rows (the same pass, shared out the same
// way): for a caller that fills the rows itself, one at a time
// (interpolateRow), and holds no array of the whole image.
struct GapLimit {
  double medianGapPx = 0;
  double gapLimitPx = 0;
};
GapLimit findGapLimit(const unsigned char *image, int W, int H, const ProjectorCoordinateOptions &options,
                      int threads = 1, base::SharedBlocks *sharing = nullptr);

// Computes every row of the image with the gap limit of `options`; mask,
// when not null, is the decoder's W x H mask image in the same layout.  A
// null image or a size <= 0 gives an empty result.  The rows are shared out
// to `threads` threads, or with `sharing` computed as its jobs (by this
// thread and the pool's helpers); the result depends on neither.
ProjectorCoordinates computeProjectorCoordinates(const unsigned char *image, int W, int H,
                                                 const ProjectorCoordinateOptions &options,
                                                 const unsigned char *mask = nullptr, int threads = 1,
                                                 base::SharedBlocks *sharing = nullptr);

}  // namespace dense

}  // namespace stereomatch
