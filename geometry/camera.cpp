#include "camera.h"

namespace geometry {

Pinhole centredPinhole(double focalPx, int width, int height) {
  Pinhole k;
  k.focalPx = focalPx;
  k.cx = static_cast<double>(width / 2);
  k.cy = static_cast<double>(height / 2);
  k.width = width;
  k.height = height;
  return k;
}

SearchPixel toSearch(BufferPixel p, int searchHeight) { return {p.x, searchHeight - p.y}; }

BufferPixel toBuffer(SearchPixel p, int searchHeight) { return {p.x, searchHeight - p.y}; }

Vector viewingDirection(const Pinhole &k, BufferPixel p) {
  return vecCreate(p.x - k.cx, p.y - k.cy, -k.focalPx, 1);
}

Matrix4 searchIntrinsics(const Pinhole &k, int searchHeight) {
  return matCreate(-k.focalPx, 0, k.cx, 0,
                   0, k.focalPx, searchHeight - k.cy, 0,
                   0, 0, 1, 0,
                   0, 0, 0, 1);
}

}  // namespace geometry
