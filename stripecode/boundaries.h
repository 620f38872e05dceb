// Colour-boundary decoding: finds where the pattern-1 photograph crosses its
// negative along each scan line, places each crossing to a hundredth of a
// pixel, and identifies the boundary of the projected BCSL sequence from the
// colours 10 pixels before and after it in both patterns.
//
// Scan lines: with horizontal = 0 the rows y = 0 .. height - 1 (position x,
// next pixel (x + 1, y)); with horizontal = 1 the columns x = 0 .. width - 1
// (position y in buffer-row order, row 0 at the bottom; next pixel (x, y + 1)).
#pragma once

#include <cstddef>
#include <vector>

#include "image/image.h"
#include "stripecode/edsclassicas.h"

namespace stripecode {

constexpr int kSampleOffset = 10;  // colour samples this far before/after; also the skip after a boundary
constexpr int kScanMargin = 4;     // first position scanned; the scan stops before extent - 4

// Fills codeBuffer (width * height * 3 bytes) from three photographs of
// width x height pixels and the mask of usable pixels:
//   (255, g, code)  a boundary between this pixel and the next one along the
//                   scan line, g hundredths of a pixel past this one (0..100);
//                   code is its index in the sequence (low 8 bits);
//   (0, 255, 255)   a crossing whose colours give no code;
//   (0, 0, 0)       everything else.
// A candidate whose colour samples fall outside the scan line or on an
// unusable pixel, or whose crossing has no position (both differences 0), is
// left unmarked.  b is the number of colours (3, 4 or 6).
void decodeBoundaries(const unsigned char *positivo1, const unsigned char *negativo1,
                      const unsigned char *positivo2, int width, int height, const BitMatrix *mask,
                      unsigned char *codeBuffer, int b, int horizontal);

// The sensor's black level of each colour channel, in grey levels: what a
// pixel reads with no light on it.  The precise crossing takes it off a
// pixel's full lighting.
struct BlackLevel {
  double channel[3] = {0, 0, 0};
  // The sensor's noise, grey levels (standard deviation; estimateSensorNoise),
  // which the precise crossing allows for when it checks a stripe's level.
  double noise = 0;
};

// The black level of a set's photographs: per channel, the median of the
// mean of Positivo 1 and Negativo 1 over the pixels the mask rejects (the
// background, the projector's shadows); 0 in every channel when the mask
// rejects less than 1 % of the pixels looked at.  Every kBlackLevelStep-th pixel of
// every kBlackLevelStep-th row is looked at.
constexpr int kBlackLevelStep = 4;
BlackLevel estimateBlackLevel(const unsigned char *positivo1, const unsigned char *negativo1, int width, int height,
                              const BitMatrix *mask);

// The same scan with the crossings placed by preciseCrossing where it can
// (else as decodeBoundaries places them), on the pixel just before the
// crossing and rounded to the nearest hundredth; candidates, codes and the
// skip after a boundary are decodeBoundaries', except that a crossing on a
// step of the surface's lighting (kLightingStepRatio) gets no mark and marks
// out of the sequence's order are cleared (dropMarksOutOfOrder) and, with
// black.noise above 0, the marks are smoothed along their boundaries
// (smoothMarksAlongBoundaries).
void decodeBoundariesPrecise(const unsigned char *positivo1, const unsigned char *negativo1,
                             const unsigned char *positivo2, const unsigned char *negativo2, int width, int height,
                             const BitMatrix *mask, unsigned char *codeBuffer, int b, int horizontal,
                             const BlackLevel &black = BlackLevel{});

// Along a scan line the projected boundaries follow one another in the
// sequence's order, one way for the whole picture (the way most neighbouring
// marks run).  Two neighbouring boundary marks at most kOrderGapFactor times
// the picture's median gap between neighbours apart whose codes do not
// follow that way can't both be right: both are cleared.  Returns how many
// marks were cleared; nothing is done for b = 6, whose codes keep only their
// low 8 bits.  decodeBoundariesPrecise ends with it (and then
// smoothMarksAlongBoundaries); a caller of decodeBoundaryLines with the
// precise crossing runs both once the picture is complete.
constexpr double kOrderGapFactor = 2.5;
int dropMarksOutOfOrder(unsigned char *codeBuffer, int width, int height, int b, int horizontal);

// decodeBoundaries (negativo2 null) or decodeBoundariesPrecise for the scan
// lines firstLine .. endLine - 1 only: buffer rows of a vertical-stripe set
// (horizontal 0), columns of a horizontal one.  Nothing is cleared: those
// lines' code pixels must be 0 already.  A line reads and writes only its
// own pixels and mask bits, so disjoint ranges of one picture may be decoded
// at the same time.  black: the photographs' black level (precise only).
void decodeBoundaryLines(const unsigned char *positivo1, const unsigned char *negativo1,
                         const unsigned char *positivo2, const unsigned char *negativo2, int width, int height,
                         const BitMatrix *mask, unsigned char *codeBuffer, int b, int horizontal, int firstLine,
                         int endLine, const BlackLevel &black = BlackLevel{});

// decodeBoundaryLines with the plain crossing (no Negativo 2) from
// photographs whose channels are in `order`, into a code image in that order
// (blue first: scan::encodeBoundaryBlueFirst, each mark's bytes reversed):
// the same marks from either.
void decodeBoundaryLinesPlain(const unsigned char *positivo1, const unsigned char *negativo1,
                              const unsigned char *positivo2, int width, int height, const BitMatrix *mask,
                              unsigned char *codeBuffer, int b, int horizontal, int firstLine, int endLine,
                              image::ChannelOrder order);

// A crossing where Positivo 1 plus Negativo 1 (all channels, less the black
// level) two and three pixels before it and after it differ by more than
// kLightingStepRatio times, and pass their geometric mean within
// kLightingStepReach pixels of the crossing, lies where one surface ends in
// front of another: the precise scan gives it no mark.  A printed texture of
// less contrast, or a lighting step farther from the crossing, keeps it.
constexpr double kLightingStepRatio = 3.0;
constexpr double kLightingStepReach = 1.0;

// Samples on each side of the pair t, t + 1 that the precise crossing counts
// as the transition (it also reads two more each side as the stripes' levels),
// and the least step of a channel's pattern-minus-negative across the
// boundary, in grey levels, that it takes as a signal.
constexpr int kCrossingReach = 2;
constexpr double kCrossingMinStep = 8;
// How many deviations of the sensor's noise (BlackLevel::noise) two samples
// of one stripe's level may differ by on top of a tenth of the step.
constexpr double kCrossingNoiseAllowance = 3;

// The crossing of the boundary found between positions t and t + 1 of one
// scan line (pixel k at element start + k * stride of the photographs and
// the mask bits), from both pattern pairs and all colour channels: each
// channel whose pattern-minus-negative steps across the boundary gives the
// edge as the summed share of the transition's pixels on the step's first
// side (exact for an edge of any symmetric blur between flat levels); the
// channels are combined weighted by the square of their step.  Each
// channel's pattern minus negative is divided by the pixel's full lighting,
// pattern plus negative less twice the black level of that channel.  Stores the
// position (pixel centres at whole numbers) and returns true; false when a
// window pixel is unusable, no channel steps cleanly, or the edge lands
// outside t - 0.5 .. t + 1.5.  Positions t - kCrossingReach - 1 .. t +
// kCrossingReach + 2 must lie on the line.
bool preciseCrossing(const unsigned char *positivo1, const unsigned char *negativo1, const unsigned char *positivo2,
                     const unsigned char *negativo2, const unsigned char *maskBits, std::size_t start,
                     std::size_t stride, int t, double *position, const BlackLevel &black = BlackLevel{},
                     double *weight = nullptr);

// The sensor's noise in grey levels (standard deviation), from the median
// size of the second differences along every kBlackLevelStep-th row of
// Positivo 1 and Negativo 1 (every other pixel, all channels) over usable
// pixels; about 0.25 for a noise-free picture (its rounding to whole levels),
// within about a quarter of the true noise otherwise (channels clipped at 0
// pull it down, edges push it up).
double estimateSensorNoise(const unsigned char *positivo1, const unsigned char *negativo1, int width, int height,
                           const BitMatrix *mask);

// One projected boundary crosses neighbouring scan lines along a smooth
// curve, while the sensor's noise in its crossings is independent from line
// to line.  Each boundary mark's position has a noise variance: the
// transition's 2 * kCrossingReach samples of pattern minus negative, each of
// variance 2 noise^2, over preciseCrossing's weight on the mark's own pixel
// pair (kSmoothingFallbackWeight where the precise crossing does not hold),
// times kCrossingNoiseExcess (what the stripes' levels and the division by
// the lighting add: the scatter measured on a dark noisy scan is about 1.7
// times the transition's alone).  A mark whose deviation exceeds
// kSmoothingLeastNoise pixels takes the value, on its own line, of a
// least-squares quadratic through it and the same boundary's marks on the
// neighbouring lines (each found within kSmoothingStep pixels of where the
// previous two on that side point; marks on both sides needed), each weighed
// by the inverse of its variance, over the widest reach of up to
// kSmoothingReach lines each side whose marks follow the fit within their
// noise (chi-square per degree of freedom at most kSmoothingFitChi2), so a
// boundary that bends more is fitted over fewer lines.  A mark farther than
// kSmoothingOutlier pixels and kSmoothingOutlierDeviations deviations from
// the fit is left out of it and the fit made again; when that is the mark
// itself, it keeps its place, so a boundary that steps keeps its marks.
// With black.noise 0 nothing changes.  Returns how many marks changed.  The
// photographs, mask, black level and noise are those the marks were decoded
// with.
constexpr int kSmoothingReach = 8;
constexpr double kSmoothingStep = 1.5;
constexpr double kSmoothingOutlier = 0.35;
constexpr double kSmoothingOutlierDeviations = 3;
constexpr double kSmoothingFitChi2 = 3;
constexpr double kSmoothingLeastNoise = 0.03;
constexpr double kCrossingNoiseExcess = 3;
constexpr double kSmoothingFallbackWeight = kCrossingMinStep * kCrossingMinStep;
int smoothMarksAlongBoundaries(const unsigned char *positivo1, const unsigned char *negativo1,
                                const unsigned char *positivo2, const unsigned char *negativo2, int width, int height,
                                const BitMatrix *mask, unsigned char *codeBuffer, int horizontal,
                                const BlackLevel &black);

// Index of the boundary with pattern-1 colours c1 -> c2 and pattern-2 colours
// c3 -> c4 (1-based palette indices) in the b-colour sequence.  Returns -1:
// with "Error: invalid BCSL color\n" on standard output when a colour is
// outside 1..b; with "Error: invalid BCSL base\n" when b is not 3, 4 or 6;
// silently when c1 == c2 or c3 == c4 (no boundary of the sequence).
int bcslCode(int b, int c1, int c2, int c3, int c4);

// A code table: b * b rows, (b - 1)^2 columns, entry [row * columns + column]
// is the boundary index, with row = (c1 - 1) * b + (c3 - 1) and column =
// (b - 1) * s1 + s2, s1 = (c2 - c1 - 1) mod b, s2 = (c4 - c3 - 1) mod b.
struct BcslTable {
  int b;
  int rows;
  int columns;
  std::vector<int> entries;  // -1 where no boundary of the sequence falls
};

// The table computed as the inverse of bcslSequence(b); empty for other b.
BcslTable bcslTableFromSequence(int b);

// The decoder's tables for 3, 4 and 6 colours, built once on first use.
const BcslTable &bcslTable3();
const BcslTable &bcslTable4();
const BcslTable &bcslTable6();

// Intersects the line through (x1, y1), (x2, y2) with the line through
// (x3, y3), (x4, y4).  Returns 1 and stores the point in x, y; returns 0 and
// leaves x, y unchanged when the lines are parallel (determinant <= 0.001).
int intersectLines(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                   float *x, float *y);

// The line kx * x + ky * y = k0 through two points: (1, 0, x1) when
// x1 == x2, else kx = (y1 - y2) / (x1 - x2), ky = -1, k0 = kx * x1 - y1.
void lineThrough(float x1, float y1, float x2, float y2, float *kx, float *ky, float *k0);

// Solves a11 x + a12 y = r1, a21 x + a22 y = r2 with the determinant in
// double.  Returns 1 with x, y stored as floats when |determinant| > 0.001;
// else returns 0 and leaves x, y unchanged.
int solveLinear2(float a11, float a12, float r1, float a21, float a22, float r2, float *x, float *y);

}  // namespace stripecode
