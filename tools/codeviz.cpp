#include "codeviz.h"

#include "image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

void codeColor(const unsigned char p[3], unsigned char rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = 0;
  if (p[0] == 0 && p[1] == 255 && p[2] == 255) {
    rgb[0] = rgb[1] = rgb[2] = 255;
    return;
  }
  if (p[0] != 255) return;
  // Hue in sixths of the colour circle: h in [0, 6).
  double h = (p[2] % 36) * 10.0 / 60.0;
  int sector = int(h);
  double f = h - sector;
  unsigned char up = (unsigned char)std::lround(255 * f), down = (unsigned char)std::lround(255 * (1 - f));
  const unsigned char table[6][3] = {{255, up, 0},   {down, 255, 0}, {0, 255, up},
                                     {0, down, 255}, {up, 0, 255},   {255, 0, down}};
  for (int c = 0; c < 3; ++c) rgb[c] = table[sector][c];
}

bool writeCodePicture(const std::string &inPath, const std::string &outPath, std::string &error) {
  unsigned char *buffer = nullptr;
  int height = 0, width = 0;
  if (!loadImage(inPath.c_str(), buffer, height, width)) {
    error = "cannot read stripe-code image " + inPath;
    return false;
  }
  // The PNG's first row is the top of the picture, the buffer's first row the
  // bottom; OpenCV wants blue, green, red.
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char rgb[3];
      codeColor(buffer + (size_t(y) * width + x) * 3, rgb);
      cv::Vec3b &out = picture.at<cv::Vec3b>(height - 1 - y, x);
      out[0] = rgb[2];
      out[1] = rgb[1];
      out[2] = rgb[0];
    }
  std::free(buffer);
  std::vector<unsigned char> png;
  if (!cv::imencode(".png", picture, png)) {
    error = "cannot encode PNG for " + outPath;
    return false;
  }
  std::string tmp = outPath + ".tmp";
  std::ofstream f(tmp, std::ios::binary);
  f.write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
  f.close();
  if (!f || std::rename(tmp.c_str(), outPath.c_str()) != 0) {
    std::remove(tmp.c_str());
    error = "cannot write " + outPath;
    return false;
  }
  return true;
}
