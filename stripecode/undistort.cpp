#include "stripecode/undistort.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>


#include "scan/calibration_file.h"
#include "image/codecs.h"
#include "image/picture_header.h"
#include "scan/layout.h"
#include "geometry/lens.h"
#include "scan/lens_file.h"
#include "base/strformat.h"

namespace stripecode {

namespace {

// The camera matrix, row by row in OpenCV's image frame, of focal length f
// and principal point (cu, cv).
void cameraMatrix(double f, double cu, double cv, double out[9]) {
  const double m[9] = {f, 0, cu, 0, f, cv, 0, 0, 1};
  for (int i = 0; i < 9; ++i) out[i] = m[i];
}

base::Status buildLens(int camera, Undistortion *u) {
  using base::strformat;
  const std::string lensName = scan::lensName(camera), camName = scan::calibrationName(camera);
  const base::Result<std::optional<geometry::Lens>> read = scan::readOptionalLensFile(lensName);
  if (!read) return base::Status::failure(lensName + ": " + read.reason());
  if (!read.value) return base::Status::success();  // no lens: an ideal camera
  scan::CalibrationValues cal;
  const scan::CalibrationRead calRead = scan::readCalibrationFile(camName, &cal);
  if (calRead != scan::CalibrationRead::Ok)
    return base::Status::failure(strformat("%s needs %s: %s", lensName.c_str(), camName.c_str(),
                                           calRead == scan::CalibrationRead::NotFound ? "not found" : "incomplete"));
  // A lens of no distortion centred on the pinhole's principal point (scancalib
  // --lens-model none) leaves every photograph as it is.
  const base::Result<std::optional<geometry::Lens>> used =
      scan::lensForPinhole(*read.value, lensName, camName, cal.focalPx, cal.width, cal.height);
  if (!used) return base::Status::failure(used.reason());
  if (!used.value) return base::Status::success();
  const geometry::Lens &l = *used.value;
  const geometry::Pinhole pinhole = geometry::centredPinhole(cal.focalPx, cal.width, cal.height);
  const geometry::Lens ideal = geometry::idealLens(pinhole);
  double photo[9], ideal9[9];
  cameraMatrix(pinhole.focalPx, l.cu, l.cv, photo);
  cameraMatrix(pinhole.focalPx, ideal.cu, ideal.cv, ideal9);
  const double coefficients[5] = {l.k1, l.k2, l.p1, l.p2, l.k3};
  const int width = l.width, height = l.height;
  if (static_cast<long long>(width) * height > image::kMaxPicturePixels)
    return base::Status::failure(strformat("%s is for %dx%d photographs, more than %lld pixels", lensName.c_str(),
                                           width, height, image::kMaxPicturePixels));
  const size_t pixels = size_t(width) * size_t(height);
  std::vector<float> mapX(pixels), mapY(pixels);
  const image::CodecResult made =
      image::lensMaps(photo, coefficients, ideal9, width, height, mapX.data(), mapY.data());
  if (made != image::CodecResult::Done)
    return base::Status::failure(lensName + (made == image::CodecResult::NoMemory
                                                 ? ": not enough memory for the undistortion maps"
                                                 : ": the undistortion module is unavailable"));
  u->taps.assign(pixels, LensTap());
  u->edges.clear();
  for (size_t i = 0; i < pixels; ++i) {
    const float x = mapX[i], y = mapY[i];
    // Beyond a pixel outside the photograph nothing is seen (NaN too).
    if (!(x > -1 && y > -1 && x < width && y < height)) continue;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= width || y0 + 1 >= height) {
      u->edges.push_back({std::int32_t(i), x, y});
      continue;
    }
    LensTap &t = u->taps[i];
    t.offset = std::int32_t((size_t(y0) * size_t(width) + size_t(x0)) * 3);
    const double ax = double(x) - x0, ay = double(y) - y0;
    const double w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    // Rounded, the largest takes what the rounding left over, so that they
    // add up to 32768 exactly.
    int sum = 0, largest = 0;
    for (int k = 0; k < 4; ++k) {
      t.weight[k] = std::uint16_t(std::lround(w[k] * 32768));
      sum += t.weight[k];
      if (w[k] > w[largest]) largest = k;
    }
    t.weight[largest] = std::uint16_t(t.weight[largest] + 32768 - sum);
  }
  u->active = true;
  u->width = l.width;
  u->height = l.height;
  u->lensName = lensName;
  return base::Status::success();
}

// buildLens, its maps' memory refused in words too.
base::Status loadLens(int camera, Undistortion *u) {
  try {
    return buildLens(camera, u);
  } catch (const std::bad_alloc &) {
    return base::Status::failure(scan::lensName(camera) + ": not enough memory for the undistortion maps");
  }
}

}  // namespace

base::Status loadLenses(LensSetup *out) {
  LensSetup setup;
  for (int c = 0; c < 2; ++c) {
    const base::Status s = loadLens(c + 1, &setup.camera[c]);
    if (!s) return s;
  }
  *out = std::move(setup);
  return base::Status::success();
}

bool undistortRows(const Undistortion &u, const unsigned char *src, unsigned char *dst, int width, int height,
                   int firstRow, int endRow) {
  if (width != u.width || height != u.height || firstRow < 0 || endRow > height || firstRow > endRow) return false;
  const size_t stride = size_t(width) * 3;
  const size_t first = size_t(firstRow) * size_t(width), end = size_t(endRow) * size_t(width);
  const LensTap *__restrict taps = u.taps.data();
  const unsigned char *__restrict in = src;
  unsigned char *__restrict out = dst;
  for (size_t i = first; i < end; ++i) {
    // Everything of the tap read before the pixel is written.
    const std::int32_t offset = taps[i].offset;
    const std::uint32_t w00 = taps[i].weight[0], w01 = taps[i].weight[1], w10 = taps[i].weight[2],
                        w11 = taps[i].weight[3];
    unsigned char *o = out + 3 * i;
    if (offset < 0) {
      o[0] = o[1] = o[2] = 0;
      continue;
    }
    const unsigned char *p = in + offset, *q = p + stride;
    const std::uint32_t r = p[0] * w00 + p[3] * w01 + q[0] * w10 + q[3] * w11;
    const std::uint32_t g = p[1] * w00 + p[4] * w01 + q[1] * w10 + q[4] * w11;
    const std::uint32_t b = p[2] * w00 + p[5] * w01 + q[2] * w10 + q[5] * w11;
    o[0] = (unsigned char)((r + (1u << 14)) >> 15);
    o[1] = (unsigned char)((g + (1u << 14)) >> 15);
    o[2] = (unsigned char)((b + (1u << 14)) >> 15);
  }
  // The edge pixels of these rows, their neighbours beyond the photograph black.
  const auto begin = std::lower_bound(u.edges.begin(), u.edges.end(), first,
                                      [](const LensEdgeTap &e, size_t at) { return size_t(e.pixel) < at; });
  for (auto e = begin; e != u.edges.end() && size_t(e->pixel) < end; ++e) {
    const int x0 = int(std::floor(e->x)), y0 = int(std::floor(e->y));
    const double ax = e->x - x0, ay = e->y - y0;
    unsigned char *out = dst + 3 * size_t(e->pixel);
    for (int c = 0; c < 3; ++c) {
      auto at = [&](int x, int y) {
        return x < 0 || y < 0 || x >= width || y >= height ? 0.0 : double(src[(size_t(y) * width + x) * 3 + c]);
      };
      const double v = (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
                       ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
      out[c] = (unsigned char)std::lround(v);
    }
  }
  return true;
}
}  // namespace stripecode
