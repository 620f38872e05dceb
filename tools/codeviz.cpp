/*
 * Recolours a stripe-code image in one buffer: writeCodePicture loads it, passes each pixel
 * through codeColor and saves the result as a PNG.
 */
#include "tools/codeviz.h"

#include "image/image.h"
#include "scan/stripe_mark.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tools {

// Code 40 wraps to 4, a hue of 40 degrees: h = 0.667 lies in sector 0, up is 170 and the colour
// (255, 170, 0).
void codeColor(const unsigned char p[3], unsigned char rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = 0;
  const scan::StripeMark mark = scan::decodeMark(p);
  if (mark.kind == scan::MarkKind::Invalid) {
    rgb[0] = rgb[1] = rgb[2] = 255;
    return;
  }
  if (mark.kind != scan::MarkKind::Boundary) return;
  // Hue in sixths of the colour circle: h in [0, 6).
  double h = (mark.code % 36) * 10.0 / 60.0;
  int sector = int(h);
  double f = h - sector;
  unsigned char up = (unsigned char)std::lround(255 * f), down = (unsigned char)std::lround(255 * (1 - f));
  // Neighbouring sectors meet without a jump: sector 0 ends towards (255, 255, 0), where sector 1
  // starts. The largest h is 350 / 60 = 5.83, so the index stays below 6.
  const unsigned char table[6][3] = {{255, up, 0},   {down, 255, 0}, {0, 255, up},
                                     {0, down, 255}, {up, 0, 255},   {255, 0, down}};
  for (int c = 0; c < 3; ++c) rgb[c] = table[sector][c];
}

base::Status writeCodePicture(const std::string &inPath, const std::string &outPath) {
  unsigned char *buffer = nullptr;
  int height = 0, width = 0;
  if (!loadImage(inPath.c_str(), buffer, height, width))
    return base::Status::failure("cannot read stripe-code image " + inPath);
  // Colour in place: every pixel is read once, before it is overwritten.
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    unsigned char rgb[3];
    codeColor(buffer + 3 * i, rgb);
    for (int c = 0; c < 3; ++c) buffer[3 * i + c] = rgb[c];
  }
  std::string why;
  const bool ok = savePng(outPath.c_str(), buffer, height, width, &why);
  // Freed before the result is looked at, so a failed save releases the pixels too.
  std::free(buffer);
  if (!ok) return base::Status::failure("cannot write " + outPath + ": " + why);
  return base::Status::success();
}

}  // namespace tools
