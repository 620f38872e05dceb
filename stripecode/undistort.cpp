#include "stripecode/undistort.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>


#include "scan/calibration_file.h"
#include "image/codecs.h"
#include "image/picture_header.h"
#include "scan/layout.h"
#include "geometry/lens.h"
#include "scan/lens_file.h"
#include "base/ordered_work.h"
#include "base/strformat.h"

namespace stripecode {

namespace {

// The camera matrix, row by row in OpenCV's image frame, of focal length f
// and principal point (cu, cv).
void cameraMatrix(double f, double cu, double cv, double out[9]) {
  const double m[9] = {f, 0, cu, 0, f, cv, 0, 0, 1};
  for (int i = 0; i < 9; ++i) out[i] = m[i];
}

// lround of a weight's share of 32768 (0 .. 32768): half away from zero.
inline int roundShare(double v) {
  const int whole = int(v);
  return whole + int(v - whole >= 0.5);  // no branch: the halves fall either way at random
}

// The photograph's tiles each tile of tile row ty (its kLensTile rows of
// pixels) samples, from the maps, and the row's edge pixels appended to
// `edges` in increasing order.
void spanTileRow(const float *mapX, const float *mapY, int width, int height, int ty, Undistortion *u,
                 std::vector<LensEdgeTap> *edges) {
  const int firstRow = ty * kLensTile, endRow = std::min(height, firstRow + kLensTile);
  // Per tile of the row, the photograph's pixels sampled: least and greatest column and row.
  std::vector<int> lowX(size_t(u->tilesX), INT_MAX), lowY(lowX), highX(size_t(u->tilesX), INT_MIN), highY(highX);
  for (int y = firstRow; y < endRow; ++y)
    for (int tx = 0; tx < u->tilesX; ++tx) {
      // The tile's least and greatest column and row, kept in registers along its pixels of the row.
      int lx = INT_MAX, ly = INT_MAX, hx = INT_MIN, hy = INT_MIN;
      const int endX = std::min(width, (tx + 1) * kLensTile);
      for (int xPixel = tx * kLensTile; xPixel < endX; ++xPixel) {
        const size_t i = size_t(y) * size_t(width) + size_t(xPixel);
        const float x = mapX[i], yf = mapY[i];
        // Beyond a pixel outside the photograph nothing is seen (NaN too).
        if (!(x > -1 && yf > -1 && x < width && yf < height)) continue;
        // floor, for positions above -1.
        const int x0 = x < 0 ? -1 : int(x), y0 = yf < 0 ? -1 : int(yf);
        // The neighbours inside the photograph.
        lx = std::min(lx, std::max(x0, 0));
        hx = std::max(hx, std::min(x0 + 1, width - 1));
        ly = std::min(ly, std::max(y0, 0));
        hy = std::max(hy, std::min(y0 + 1, height - 1));
        if (x0 < 0 || y0 < 0 || x0 + 1 >= width || y0 + 1 >= height) edges->push_back({std::int32_t(i), x, yf});
      }
      const size_t k = size_t(tx);
      lowX[k] = std::min(lowX[k], lx), highX[k] = std::max(highX[k], hx);
      lowY[k] = std::min(lowY[k], ly), highY[k] = std::max(highY[k], hy);
    }
  for (int tx = 0; tx < u->tilesX; ++tx) {
    if (lowX[size_t(tx)] > highX[size_t(tx)]) continue;  // the tile sees nothing of the photograph
    LensTileSpan &span = u->tileSources[size_t(ty) * size_t(u->tilesX) + size_t(tx)];
    span.x0 = lowX[size_t(tx)] / kLensTile;
    span.x1 = highX[size_t(tx)] / kLensTile;
    span.y0 = lowY[size_t(tx)] / kLensTile;
    span.y1 = highY[size_t(tx)] / kLensTile;
  }
}

// The taps of tile (tx, ty) from the maps.
void makeTileTaps(const Undistortion &u, int tx, int ty) {
  const int width = u.width, height = u.height;
  const int endY = std::min(height, (ty + 1) * kLensTile), endX = std::min(width, (tx + 1) * kLensTile);
  for (int y = ty * kLensTile; y < endY; ++y)
    for (int xPixel = tx * kLensTile; xPixel < endX; ++xPixel) {
      const size_t i = size_t(y) * size_t(width) + size_t(xPixel);
      const float x = u.mapX[i], yf = u.mapY[i];
      LensTap &t = u.taps[i];
      if (!(x > -1 && yf > -1 && x < width && yf < height)) {
        t = LensTap{kTapBlack, {0, 0, 0, 0}};
        continue;
      }
      const int x0 = x < 0 ? -1 : int(x), y0 = yf < 0 ? -1 : int(yf);
      if (x0 < 0 || y0 < 0 || x0 + 1 >= width || y0 + 1 >= height) {
        t = LensTap{kTapEdge, {0, 0, 0, 0}};  // sampled from u.edges
        continue;
      }
      t.offset = std::int32_t((size_t(y0) * size_t(width) + size_t(x0)) * 3);
      const double ax = double(x) - x0, ay = double(yf) - y0;
      const double w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
      // Rounded, the largest takes what the rounding left over, so that they
      // add up to 32768 exactly.
      const int share[4] = {roundShare(w[0] * 32768), roundShare(w[1] * 32768), roundShare(w[2] * 32768),
                            roundShare(w[3] * 32768)};
      // The first of the largest, chosen without branches.
      const int a = w[1] > w[0], b = w[3] > w[2] ? 3 : 2;
      const int largest = w[b] > w[a] ? b : a;
      const int left = 32768 - share[0] - share[1] - share[2] - share[3];
      for (int k = 0; k < 4; ++k) t.weight[k] = std::uint16_t(share[k] + (k == largest ? left : 0));
    }
}

// The taps, tile (tx, ty)'s made first if they are not yet.
const LensTap *tapsOfTile(const Undistortion &u, int tx, int ty) {
  std::call_once(u.tileTapsMade[size_t(ty) * size_t(u.tilesX) + size_t(tx)], [&] { makeTileTaps(u, tx, ty); });
  return u.taps.get();
}

base::Status buildLens(int camera, int threads, Undistortion *u) {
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
  // Every element is written by the module: no clearing first.
  base::TouchedArray<float> mapX = base::touchedArray<float>(pixels), mapY = base::touchedArray<float>(pixels);
  if (!mapX || !mapY) return base::Status::failure(lensName + ": not enough memory for the undistortion maps");
  const image::CodecResult made =
      image::lensMaps(photo, coefficients, ideal9, width, height, mapX.get(), mapY.get());
  if (made != image::CodecResult::Done)
    return base::Status::failure(lensName + (made == image::CodecResult::NoMemory
                                                 ? ": not enough memory for the undistortion maps"
                                                 : ": the undistortion module is unavailable"));
  u->taps = base::touchedArray<LensTap>(pixels);  // each written by makeTileTaps before it is read
  if (!u->taps) return base::Status::failure(lensName + ": not enough memory for the undistortion maps");
  u->edges.clear();
  u->tilesX = (width + kLensTile - 1) / kLensTile;
  u->tilesY = (height + kLensTile - 1) / kLensTile;
  u->tileSources.assign(size_t(u->tilesX) * size_t(u->tilesY), LensTileSpan());
  // Rows of tiles in bands on the threads; each band's edge pixels, in
  // increasing order, are appended in band order.
  const int bands = std::max(1, std::min(threads, u->tilesY));
  base::runOrdered<std::vector<LensEdgeTap>>(
      bands, bands, 0,
      [&](int band) {
        std::vector<LensEdgeTap> edges;
        const int first = int((long long)u->tilesY * band / bands), end = int((long long)u->tilesY * (band + 1) / bands);
        for (int ty = first; ty < end; ++ty) spanTileRow(mapX.get(), mapY.get(), width, height, ty, u, &edges);
        return edges;
      },
      [&](int, std::vector<LensEdgeTap> &edges) {
        u->edges.insert(u->edges.end(), edges.begin(), edges.end());
        return true;
      });
  u->tileTapsMade.reset(new std::once_flag[u->tileSources.size()]);
  u->mapX = std::move(mapX);
  u->mapY = std::move(mapY);
  u->active = true;
  u->width = l.width;
  u->height = l.height;
  u->lensName = lensName;
  return base::Status::success();
}

// buildLens, its maps' memory refused in words too.
base::Status loadLens(int camera, int threads, Undistortion *u) {
  try {
    return buildLens(camera, threads, u);
  } catch (const std::bad_alloc &) {
    return base::Status::failure(scan::lensName(camera) + ": not enough memory for the undistortion maps");
  }
}

}  // namespace

base::Status loadLenses(LensSetup *out, int threads) {
  LensSetup setup;
  threads = std::max(1, threads);
  // The two cameras at once, each on half the threads; the first camera's
  // failure is the one told.
  base::Status failed = base::Status::success();
  base::runOrdered<base::Status>(
      2, std::min(2, threads), 0,
      [&](int c) { return loadLens(c + 1, std::max(1, threads / 2), &setup.camera[c]); },
      [&](int, base::Status &s) {
        if (!s && failed) failed = s;
        return true;
      });
  if (!failed) return failed;
  *out = std::move(setup);
  return base::Status::success();
}

namespace {

// The picture's pixels first .. end - 1 from their taps (edge taps black, for
// sampleEdge to overwrite).
inline void sampleTaps(const LensTap *__restrict taps, const unsigned char *__restrict in,
                       unsigned char *__restrict out, size_t stride, size_t first, size_t end) {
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
}

// An edge pixel, its neighbours beyond the photograph black.
void sampleEdge(const LensEdgeTap &e, const unsigned char *src, unsigned char *dst, int width, int height) {
  const int x0 = int(std::floor(e.x)), y0 = int(std::floor(e.y));
  const double ax = e.x - x0, ay = e.y - y0;
  unsigned char *out = dst + 3 * size_t(e.pixel);
  for (int c = 0; c < 3; ++c) {
    auto at = [&](int x, int y) {
      return x < 0 || y < 0 || x >= width || y >= height ? 0.0 : double(src[(size_t(y) * width + x) * 3 + c]);
    };
    const double v = (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
                     ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
    out[c] = (unsigned char)std::lround(v);
  }
}

// The first edge pixel at or after picture pixel `at`.
std::vector<LensEdgeTap>::const_iterator firstEdge(const Undistortion &u, size_t at) {
  return std::lower_bound(u.edges.begin(), u.edges.end(), at,
                          [](const LensEdgeTap &e, size_t k) { return size_t(e.pixel) < k; });
}

bool fits(const Undistortion &u, int width, int height, int firstRow, int endRow) {
  return width == u.width && height == u.height && firstRow >= 0 && endRow <= height && firstRow <= endRow;
}

}  // namespace

bool undistortRows(const Undistortion &u, const unsigned char *src, unsigned char *dst, int width, int height,
                   int firstRow, int endRow) {
  if (!fits(u, width, height, firstRow, endRow)) return false;
  const size_t first = size_t(firstRow) * size_t(width), end = size_t(endRow) * size_t(width);
  for (int y = firstRow; y < endRow; ++y)
    for (int tx = 0; tx < u.tilesX; ++tx) {
      const size_t row = size_t(y) * size_t(width);
      sampleTaps(tapsOfTile(u, tx, y / kLensTile), src, dst, size_t(width) * 3, row + size_t(tx) * kLensTile,
                 row + std::min<size_t>(size_t(width), size_t(tx + 1) * kLensTile));
    }
  // The edge pixels of these rows, their neighbours beyond the photograph black.
  for (auto e = firstEdge(u, first); e != u.edges.end() && size_t(e->pixel) < end; ++e)
    sampleEdge(*e, src, dst, width, height);
  return true;
}

std::uint32_t LitTiles::count(const LensTileSpan &s) const {
  if (s.x0 > s.x1 || s.y0 > s.y1) return 0;
  const size_t row = size_t(tilesX) + 1;
  auto at = [&](int tx, int ty) { return sums[size_t(ty) * row + size_t(tx)]; };
  return at(s.x1 + 1, s.y1 + 1) - at(s.x0, s.y1 + 1) - at(s.x1 + 1, s.y0) + at(s.x0, s.y0);
}

void findLitTiles(const unsigned char *src, int width, int height, LitTiles *lit) {
  lit->tilesX = (width + kLensTile - 1) / kLensTile;
  lit->tilesY = (height + kLensTile - 1) / kLensTile;
  const size_t row = size_t(lit->tilesX) + 1;
  lit->sums.assign(row * (size_t(lit->tilesY) + 1), 0);
  std::vector<std::uint64_t> any(size_t(lit->tilesX));
  const size_t tileBytes = size_t(kLensTile) * 3, rowBytes = size_t(width) * 3;
  const size_t whole = size_t(width / kLensTile);  // tiles of kLensTile pixels; a narrower last one after them
  for (int ty = 0; ty < lit->tilesY; ++ty) {
    std::fill(any.begin(), any.end(), 0);
    const int endY = std::min(height, (ty + 1) * kLensTile);
    for (int y = ty * kLensTile; y < endY; ++y) {
      const unsigned char *r = src + size_t(y) * rowBytes;
      // A whole tile's 48 bytes of the row as six 8-byte words.
      for (size_t tx = 0; tx < whole; ++tx) {
        std::uint64_t words[6];
        static_assert(sizeof words == size_t(kLensTile) * 3, "a tile row is six words");
        std::memcpy(words, r + tx * tileBytes, sizeof words);
        any[tx] |= words[0] | words[1] | words[2] | words[3] | words[4] | words[5];
      }
      for (size_t k = whole * tileBytes; k < rowBytes; ++k) any[whole] |= r[k];
    }
    // Summed from the bottom-left tile.
    std::uint32_t inRow = 0;
    for (int tx = 0; tx < lit->tilesX; ++tx) {
      inRow += any[size_t(tx)] != 0;
      lit->sums[size_t(ty + 1) * row + size_t(tx) + 1] = lit->sums[size_t(ty) * row + size_t(tx) + 1] + inRow;
    }
  }
}

bool undistortLitRows(const Undistortion &u, const LitTiles &lit, const unsigned char *src, unsigned char *dst,
                      int width, int height, int firstRow, int endRow) {
  if (!fits(u, width, height, firstRow, endRow) || lit.tilesX != u.tilesX || lit.tilesY != u.tilesY) return false;
  const size_t stride = size_t(width) * 3;
  std::vector<char> dark(size_t(u.tilesX));
  int darkRow = -1;  // the tile row whose dark tiles are in `dark`
  for (int y = firstRow; y < endRow; ++y) {
    const int ty = y / kLensTile;
    if (ty != darkRow) {
      for (int tx = 0; tx < u.tilesX; ++tx)
        dark[size_t(tx)] = lit.count(u.tileSources[size_t(ty) * size_t(u.tilesX) + size_t(tx)]) == 0;
      darkRow = ty;
    }
    const size_t rowStart = size_t(y) * size_t(width);
    for (int tx = 0; tx < u.tilesX; ++tx) {
      const size_t first = rowStart + size_t(tx) * kLensTile,
                   end = rowStart + std::min<size_t>(size_t(width), size_t(tx + 1) * kLensTile);
      if (dark[size_t(tx)])
        std::memset(dst + 3 * first, 0, 3 * (end - first));  // every sample is of black pixels
      else
        sampleTaps(tapsOfTile(u, tx, ty), src, dst, stride, first, end);
    }
  }
  const size_t first = size_t(firstRow) * size_t(width), end = size_t(endRow) * size_t(width);
  for (auto e = firstEdge(u, first); e != u.edges.end() && size_t(e->pixel) < end; ++e) {
    const size_t x = size_t(e->pixel) % size_t(width), y = size_t(e->pixel) / size_t(width);
    const LensTileSpan &span = u.tileSources[y / kLensTile * size_t(u.tilesX) + x / kLensTile];
    if (lit.count(span) != 0) sampleEdge(*e, src, dst, width, height);
  }
  return true;
}

bool undistortMaskedRows(const Undistortion &u, const unsigned char *maskBits, const unsigned char *src,
                         unsigned char *dst, int width, int height, int firstRow, int endRow) {
  if (!fits(u, width, height, firstRow, endRow)) return false;
  const size_t stride = size_t(width) * 3;
  const size_t first = size_t(firstRow) * size_t(width), end = size_t(endRow) * size_t(width);
  // The tile of the last pixel sampled and its taps: the tile changes
  // every kLensTile pixels at most.
  size_t tileStart = 1, tileEnd = 0;  // pixels tileStart .. tileEnd - 1 of the row lie in that tile
  const LensTap *taps = nullptr;
  for (size_t byte = first / 8; byte * 8 < end; ++byte) {
    const unsigned bits = maskBits[byte];
    if (bits == 0) continue;
    for (int b = 0; b < 8; ++b) {
      const size_t k = byte * 8 + size_t(b);
      if (!((bits >> (7 - b)) & 1u) || k < first || k >= end) continue;
      if (k < tileStart || k >= tileEnd) {
        const size_t y = k / size_t(width), x = k % size_t(width), tx = x / kLensTile;
        taps = tapsOfTile(u, int(tx), int(y / kLensTile));
        tileStart = k - (x - tx * kLensTile);
        tileEnd = std::min(k - x + size_t(width), tileStart + kLensTile);
      }
      if (taps[k].offset == kTapEdge) {
        const auto e = firstEdge(u, k);
        if (e != u.edges.end() && size_t(e->pixel) == k) sampleEdge(*e, src, dst, width, height);
      } else {
        sampleTaps(taps, src, dst, stride, k, k + 1);
      }
    }
  }
  return true;
}

}  // namespace stripecode
