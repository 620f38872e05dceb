/*
 * Gives a world point the colour that a pair of photographs shows there. colourSeen projects the
 * point to a pixel, moves it through the lens if the camera has one, and hands it to
 * plainLightColour, which adds one sampleBilinear result from each picture. Sums stay in double,
 * so nothing is rounded to 8 bits here.
 */
#include "model/colour.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/image.h"

namespace model {

base::Result<RgbImage> loadRgbImage(const std::string &path) {
  unsigned char *buffer = nullptr;
  int height = 0, width = 0;
  if (!loadImage(path.c_str(), buffer, height, width)) return base::Result<RgbImage>::failure("cannot load " + path);
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.assign(buffer, buffer + size_t(width) * size_t(height) * 3);
  std::free(buffer);
  return base::Result<RgbImage>::of(std::move(image));
}

Eigen::Vector3d sampleBilinear(const RgbImage &image, double u, double v) {
  const double x = std::clamp(u, 0.0, double(image.width - 1));
  const double y = std::clamp(v, 0.0, double(image.height - 1));
  const int x0 = std::min(int(std::floor(x)), image.width - 1), y0 = std::min(int(std::floor(y)), image.height - 1);
  // On the last column or row both neighbours coincide, which keeps the index inside the buffer:
  // with width 3, u = 9 clamps to x = 2, so x0 = x1 = 2 and fx = 0.
  const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int px, int py, int c) { return double(image.rgb[(size_t(py) * image.width + px) * 3 + c]); };
  Eigen::Vector3d out;
  for (int c = 0; c < 3; ++c) {
    const double bottom = at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx;
    const double top = at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx;
    out[c] = bottom * (1 - fy) + top * fy;
  }
  return out;
}

Eigen::Vector3d plainLightColour(const RgbImage &positive, const RgbImage &negative, double u, double v) {
  Eigen::Vector3d c = sampleBilinear(positive, u, v) + sampleBilinear(negative, u, v);
  for (int k = 0; k < 3; ++k) c[k] = std::clamp(c[k], 0.0, 255.0);
  return c;
}

std::optional<Eigen::Vector3d> colourSeen(const RgbImage &positive, const RgbImage &negative,
                                          const geometry::Camera &camera, const Eigen::Vector3d &pointWorld) {
  PixelHit hit;
  // Only a failed projection gives nothing; a position outside the picture takes an edge pixel's
  // colour through sampleBilinear's clamp.
  if (!projectToPixel(camera, pointWorld, &hit)) return std::nullopt;
  geometry::BufferPixel at{hit.u, hit.v};
  if (geometry::isLens(camera.lens)) at = geometry::photographFromIdeal(camera.lens, camera.pinhole, at);
  return plainLightColour(positive, negative, at.x, at.y);
}

}  // namespace model
