// Per-pixel operations on photographs (ImageBuffers of three bytes a pixel,
// red, green, blue; the masks also take photographs blue first, as a 24-bit
// BMP stores them): luminance, the mask of usable pixels, and the
// classification of a colour as one of the projected palette colours.
// Nothing here changes a photograph.
#pragma once

#include <vector>

#include "image/image.h"
#include "stripecode/edsclassicas.h"

namespace stripecode {

// Rec. 709 luma weights as the nearest single-precision values.
constexpr float kLumaRed = 0.2126f;
constexpr float kLumaGreen = 0.7152f;
constexpr float kLumaBlue = 0.0722f;

// Weighted sum of the pixel's red, green and blue bytes, the float weights
// widened to double and summed in double (red + green, then + blue), truncated
// toward zero: 0 .. 255.
int luminance(const unsigned char *pixel);

// luminance from three separate byte values.
int luminanceOf(unsigned char red, unsigned char green, unsigned char blue);

// The same weighted sum without truncation, rounded to single precision.
float luminanceOfFloat(unsigned char red, unsigned char green, unsigned char blue);

// Each weighted term divided by 255.0, summed in double, rounded to single
// precision: 0 .. 1.
float luminanceNormalized(const unsigned char *pixel);

// For every pixel (x, y) of the width x height image, sets mask bit (x, y) to
// 1 when (luminance >= threshold), as 0 or 1, equals expected, else to 0.  Every
// bit of the mask is written; the mask must be at least width x height.
// `order`: the image's channel order (the same mask from either).
void buildMask(int width, int height, const unsigned char *image, int threshold, int expected,
               BitMatrix *mask, image::ChannelOrder order = image::ChannelOrder::RedFirst);

// How clearly a pattern pixel and its negative differ: the largest of the
// three channel differences |a - b|, 0 .. 255.  Light that falls on both
// alike (ambient light, the object's own colour at zero projector light)
// cancels; where the projector lights the pixel, one of the two is bright in
// some channel and the other dark.
int pixelContrast(const unsigned char *a, const unsigned char *b);

// Bin c (0 .. 255) counts the pixels of the two width x height photographs
// whose pixelContrast is c.  Empty for an empty picture.
std::vector<long> contrastHistogram(int width, int height, const unsigned char *pattern,
                                    const unsigned char *negative);

// The least contrast of a usable pixel, found from a contrast histogram (256
// bins).  The unlit background, where pattern and negative agree up to the
// camera's noise, is the histogram's highest peak below kContrastSearchLimit;
// its noise tail ends at the first bin above the peak that holds at most a
// hundredth of the peak's count, and that bin is the threshold, at least
// kMinAutoContrast and at most kContrastSearchLimit.  Past it the noise
// leaves a few scattered pixels, too few to make a boundary; a dark object's
// dimmest lit pixels, which lie just above it, are kept.  A histogram
// without pixels gives kMinAutoContrast.
constexpr int kMinAutoContrast = 2;
constexpr int kContrastSearchLimit = 64;
int contrastThreshold(const std::vector<long> &histogram);

// For every pixel (x, y) of the two width x height photographs, sets mask bit
// (x, y) to 1 when pixelContrast >= threshold and the negative is not black
// there (luminance >= 1, the rule of buildMask as the driver uses it), else
// to 0.  On noise-free photographs a low threshold leaves buildMask's mask;
// on noisy ones the contrast decides.  Every bit of the mask is written; the
// mask must be at least width x height.
void buildContrastMask(int width, int height, const unsigned char *pattern, const unsigned char *negative,
                       int threshold, BitMatrix *mask);

// buildContrastMask with the threshold it would be given: `threshold` when
// it is 1 .. 255, else (0) contrastThreshold(contrastHistogram(...)) of the
// two photographs.  The same mask bit for bit, from one pass over the
// photographs: each pixel's contrast and usability go to `scratch` (at least
// 2 * width * height bytes, overwritten), and the histogram and the mask are
// read from there.  Returns the threshold used (0 for an empty picture).
// `order`: the channel order of both photographs (the same mask from either).
int buildContrastMaskInOnePass(int width, int height, const unsigned char *pattern, const unsigned char *negative,
                               int threshold, unsigned char *scratch, BitMatrix *mask,
                               image::ChannelOrder order = image::ChannelOrder::RedFirst);

// Euclidean distance between two RGB colours: the square root of the integer
// sum of the squared channel differences.
double colorDistance(const unsigned char *a, const unsigned char *b);

// 1-based index of the colour of colors[0 .. count-1] nearest to the pixel; a
// tie keeps the lower index.  0 when count is 0.
int nearestColor(const unsigned char (*colors)[3], int count, const unsigned char *pixel);

// 1-based palette index (see bcslPalette) of the colour nearest to the pixel
// for b = 3, 4 or 6 colours (ties go to the lower index); -1 for any other b.
int classifyColor(int b, const unsigned char *pixel);

// 1-based index of the b-colour palette entry exactly equal to (red, green,
// blue); 0 when none is, or when b is not 3, 4 or 6.
int paletteIndex(int b, unsigned char red, unsigned char green, unsigned char blue);

}  // namespace stripecode
