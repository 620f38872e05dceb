#include "stripecode/undistort.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

// The photograph's position that ImageBuffer pixel (x, y) of the undistorted
// picture looks at (column, buffer row), from the module's maps.
inline void lookAt(const Undistortion &u, size_t x, size_t y, float *px, float *py) {
  const size_t k = (size_t(u.height - 1) - y) * size_t(u.width) + x;
  *px = u.mapX[k];
  *py = float(u.height - 1) - u.mapY[k];
}

// The photograph's tiles each tile of tile row ty (its kLensTile rows of
// pixels) samples, from the maps, and the row's edge pixels appended to
// `edges` in increasing order.
void spanTileRow(const Undistortion &u, int ty, std::vector<LensTileSpan> &spans, std::vector<LensEdgeTap> *edges) {
  const int width = u.width, height = u.height;
  const int firstRow = ty * kLensTile, endRow = std::min(height, firstRow + kLensTile);
  const float inf = std::numeric_limits<float>::infinity();
  const float w = float(width), h = float(height), lastX = float(width - 1), lastY = float(height - 1);
  // Whether the pinhole's pixel sees inside the photograph (not NaN), and
  // whether some neighbour of what it sees lies beyond it.
  const auto inside = [=](float x, float yf) { return x > -1 && yf > -1 && x < w && yf < h; };
  const auto atEdge = [=](float x, float yf) { return x < 0 || yf < 0 || x >= lastX || yf >= lastY; };
  // The least and greatest positions seen inside the photograph, per column
  // over the tile row's rows (column by column, so that a tile's kLensTile
  // columns are taken at once), then per tile.
  const size_t columns = size_t(u.tilesX) * kLensTile;
  std::vector<float> lowX(columns, inf), lowY(columns, inf), highX(columns, -inf), highY(columns, -inf);
  std::vector<int> edge(columns, 0);
  for (int y = firstRow; y < endRow; ++y) {
    const size_t k0 = (size_t(height - 1) - size_t(y)) * size_t(width);
    const float *mx = u.mapX.get() + k0, *my = u.mapY.get() + k0;
    size_t from = 0;  // the columns taken four at a time
#if defined(__SSE2__)
    {
      const __m128 minusOne = _mm_set1_ps(-1), zero = _mm_setzero_ps(), vw = _mm_set1_ps(w), vh = _mm_set1_ps(h);
      const __m128 vLastX = _mm_set1_ps(lastX), vLastY = _mm_set1_ps(lastY), vInf = _mm_set1_ps(inf);
      const __m128 vMinusInf = _mm_set1_ps(-inf);
      for (; from + 4 <= size_t(width); from += 4) {
        const __m128 x = _mm_loadu_ps(mx + from), yf = _mm_sub_ps(vLastY, _mm_loadu_ps(my + from));
        // Ordered comparisons: false for NaN, as inside() says.
        const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(x, minusOne), _mm_cmpgt_ps(yf, minusOne)),
                                     _mm_and_ps(_mm_cmplt_ps(x, vw), _mm_cmplt_ps(yf, vh)));
        const auto pick = [&](__m128 v, __m128 otherwise) {
          return _mm_or_ps(_mm_and_ps(in, v), _mm_andnot_ps(in, otherwise));
        };
        _mm_storeu_ps(lowX.data() + from, _mm_min_ps(_mm_loadu_ps(lowX.data() + from), pick(x, vInf)));
        _mm_storeu_ps(highX.data() + from, _mm_max_ps(_mm_loadu_ps(highX.data() + from), pick(x, vMinusInf)));
        _mm_storeu_ps(lowY.data() + from, _mm_min_ps(_mm_loadu_ps(lowY.data() + from), pick(yf, vInf)));
        _mm_storeu_ps(highY.data() + from, _mm_max_ps(_mm_loadu_ps(highY.data() + from), pick(yf, vMinusInf)));
        const __m128 near = _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(x, zero), _mm_cmplt_ps(yf, zero)),
                                      _mm_or_ps(_mm_cmpge_ps(x, vLastX), _mm_cmpge_ps(yf, vLastY)));
        const __m128i at = _mm_castps_si128(_mm_and_ps(in, near));
        int *e = edge.data() + from;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(e),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(e)), at));
      }
    }
#endif
    for (size_t c = from; c < size_t(width); ++c) {
      const float x = mx[c], yf = lastY - my[c];
      const bool in = inside(x, yf);
      lowX[c] = std::min(lowX[c], in ? x : inf), highX[c] = std::max(highX[c], in ? x : -inf);
      lowY[c] = std::min(lowY[c], in ? yf : inf), highY[c] = std::max(highY[c], in ? yf : -inf);
      edge[c] |= int(in) & int(atEdge(x, yf));
    }
  }
  // Per tile; the edge pixels of the tiles that have some, row by row in
  // increasing order.
  std::vector<char> edgeTile(size_t(u.tilesX), 0);
  std::vector<float> tileLowX(size_t(u.tilesX), inf), tileLowY(tileLowX), tileHighX(size_t(u.tilesX), -inf),
      tileHighY(tileHighX);
  for (size_t c = 0; c < size_t(width); ++c) {
    const size_t t = c / kLensTile;
    tileLowX[t] = std::min(tileLowX[t], lowX[c]), tileHighX[t] = std::max(tileHighX[t], highX[c]);
    tileLowY[t] = std::min(tileLowY[t], lowY[c]), tileHighY[t] = std::max(tileHighY[t], highY[c]);
    edgeTile[t] = char(edgeTile[t] | (edge[c] != 0));
  }
  if (std::find(edgeTile.begin(), edgeTile.end(), 1) != edgeTile.end())
    for (int y = firstRow; y < endRow; ++y) {
      const size_t k0 = (size_t(height - 1) - size_t(y)) * size_t(width);
      const float *mx = u.mapX.get() + k0, *my = u.mapY.get() + k0;
      for (int tx = 0; tx < u.tilesX; ++tx) {
        if (!edgeTile[size_t(tx)]) continue;
        const int endX = std::min(width, (tx + 1) * kLensTile);
        for (int xPixel = tx * kLensTile; xPixel < endX; ++xPixel) {
          const float x = mx[xPixel], yf = lastY - my[xPixel];
          if (inside(x, yf) && atEdge(x, yf))
            edges->push_back({std::int32_t(size_t(y) * size_t(width) + size_t(xPixel)), x, yf});
        }
      }
    }
  lowX.swap(tileLowX), lowY.swap(tileLowY), highX.swap(tileHighX), highY.swap(tileHighY);
  // floor, for positions above -1.
  const auto floorOf = [](float v) { return v < 0 ? -1 : int(v); };
  for (int tx = 0; tx < u.tilesX; ++tx) {
    const size_t t = size_t(tx);
    if (!(lowX[t] <= highX[t])) continue;  // the tile sees nothing of the photograph
    // The neighbours inside the photograph of the least and greatest positions.
    LensTileSpan &span = spans[size_t(ty) * size_t(u.tilesX) + t];
    span.x0 = std::max(floorOf(lowX[t]), 0) / kLensTile;
    span.x1 = std::min(floorOf(highX[t]) + 1, width - 1) / kLensTile;
    span.y0 = std::max(floorOf(lowY[t]), 0) / kLensTile;
    span.y1 = std::min(floorOf(highY[t]) + 1, height - 1) / kLensTile;
  }
}

// The taps of tile (tx, ty) from the maps, into its slot.
void makeTileTaps(const Undistortion &u, int tx, int ty, LensTap *slot) {
  const int width = u.width, height = u.height;
  const int firstY = ty * kLensTile, firstX = tx * kLensTile;
  const int endY = std::min(height, firstY + kLensTile), endX = std::min(width, firstX + kLensTile);
  for (int y = firstY; y < endY; ++y)
    for (int xPixel = firstX; xPixel < endX; ++xPixel) {
      float x, yf;
      lookAt(u, size_t(xPixel), size_t(y), &x, &yf);
      LensTap &t = slot[(y - firstY) * kLensTile + (xPixel - firstX)];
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

constexpr int kTilePixels = kLensTile * kLensTile;

// The taps of tile (tx, ty), made first if they are not yet: kTilePixels of
// them, row by row from the tile's bottom-left pixel.
const LensTap *tapsOfTile(const Undistortion &u, int tx, int ty) {
  const size_t tile = size_t(ty) * size_t(u.tilesX) + size_t(tx);
  std::call_once(u.tileTapsMade[tile], [&] {
    const std::int32_t slot = u.slotsTaken->fetch_add(1, std::memory_order_relaxed);
    makeTileTaps(u, tx, ty, u.tapSlots.get() + size_t(slot) * kTilePixels);
    u.tileSlot[tile] = slot;
  });
  return u.tapSlots.get() + size_t(u.tileSlot[tile]) * kTilePixels;
}

// What one camera's maps are made from: its lens file and calibration file,
// read and checked.
struct LensPlan {
  bool lens = false;  // false: an ideal camera, nothing to undo
  std::string lensName;
  double photo[9] = {}, ideal[9] = {}, coefficients[5] = {};
  int width = 0, height = 0;
};

// Reads and checks camera `camera`'s lens file and calibration file.
base::Status planLens(int camera, LensPlan *plan) {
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
  if (static_cast<long long>(l.width) * l.height > image::kMaxPicturePixels)
    return base::Status::failure(strformat("%s is for %dx%d photographs, more than %lld pixels", lensName.c_str(),
                                           l.width, l.height, image::kMaxPicturePixels));
  plan->lens = true;
  plan->lensName = lensName;
  cameraMatrix(pinhole.focalPx, l.cu, l.cv, plan->photo);
  cameraMatrix(pinhole.focalPx, ideal.cu, ideal.cv, plan->ideal);
  const double coefficients[5] = {l.k1, l.k2, l.p1, l.p2, l.k3};
  std::copy(coefficients, coefficients + 5, plan->coefficients);
  plan->width = l.width;
  plan->height = l.height;
  return base::Status::success();
}

// The maps' blocks of a planned lens (not written yet), into `made`.
base::Status mapBlocks(const LensPlan &plan, Undistortion *made) {
  if (!plan.lens) return base::Status::success();
  const size_t pixels = size_t(plan.width) * size_t(plan.height);
  made->mapX = base::touchedArray<float>(pixels), made->mapY = base::touchedArray<float>(pixels);
  if (!made->mapX || !made->mapY)
    return base::Status::failure(plan.lensName + ": not enough memory for the undistortion maps");
  return base::Status::success();
}

// The maps (into the blocks of mapBlocks), taps' slots and spans of a
// planned lens, on `threads` threads.
base::Status buildLens(const LensPlan &plan, int threads, Undistortion &made, Undistortion *u) {
  if (!plan.lens) return base::Status::success();
  const std::string &lensName = plan.lensName;
  const int width = plan.width, height = plan.height;
  const image::CodecResult mapped =
      image::lensMaps(plan.photo, plan.coefficients, plan.ideal, width, height, made.mapX.get(), made.mapY.get());
  if (mapped != image::CodecResult::Done)
    return base::Status::failure(lensName + (mapped == image::CodecResult::NoMemory
                                                 ? ": not enough memory for the undistortion maps"
                                                 : ": the undistortion module is unavailable"));
  made.width = width;
  made.height = height;
  made.tilesX = (width + kLensTile - 1) / kLensTile;
  made.tilesY = (height + kLensTile - 1) / kLensTile;
  const size_t tiles = size_t(made.tilesX) * size_t(made.tilesY);
  // A slot a tile at most; each written by makeTileTaps before it is read.
  made.tapSlots = base::touchedArray<LensTap>(tiles * kTilePixels);
  if (!made.tapSlots) return base::Status::failure(lensName + ": not enough memory for the undistortion maps");
  made.tileSlot.reset(new std::int32_t[tiles]);
  made.tileTapsMade.reset(new std::once_flag[tiles]);
  made.slotsTaken.reset(new std::atomic<std::int32_t>(0));
  made.tileSources.assign(tiles, LensTileSpan());
  // Rows of tiles in bands on the threads; each band's edge pixels, in
  // increasing order, are appended in band order.
  const int bands = std::max(1, std::min(threads, made.tilesY));
  base::runOrdered<std::vector<LensEdgeTap>>(
      bands, bands, 0,
      [&](int band) {
        std::vector<LensEdgeTap> edges;
        const int first = int((long long)made.tilesY * band / bands);
        const int end = int((long long)made.tilesY * (band + 1) / bands);
        for (int ty = first; ty < end; ++ty) spanTileRow(made, ty, made.tileSources, &edges);
        return edges;
      },
      [&](int, std::vector<LensEdgeTap> &edges) {
        made.edges.insert(made.edges.end(), edges.begin(), edges.end());
        return true;
      });
  made.active = true;
  made.lensName = lensName;
  *u = std::move(made);
  return base::Status::success();
}

// Faults the pages of `bytes` bytes at `block` in (their first write), so
// that the module's writes find them there: the system clears each page as
// it is first written, which costs as much as the module's own work.
void faultIn(void *block, size_t bytes) {
  volatile unsigned char *const b = static_cast<unsigned char *>(block);
  for (size_t k = 0; k < bytes; k += 4096) b[k] = 0;
}

// Both cameras' lenses from their plans: the lens module loaded on one
// thread while the others fault the maps' pages in, then both cameras' maps
// at once, each on half the threads.  The first camera's failure is the one
// told.
base::Status buildLenses(const LensPlan plans[2], int threads, Undistortion cameras[2]) {
  Undistortion made[2];
  for (int c = 0; c < 2; ++c)
    if (const base::Status blocks = mapBlocks(plans[c], &made[c]); !blocks) return blocks;
  // Pieces of the maps' blocks of a megabyte or so, after the module's load (piece 0).
  struct Piece {
    float *at;
    size_t bytes;
  };
  std::vector<Piece> pieces;
  const size_t piece = size_t(1) << 20;
  for (int c = 0; c < 2; ++c)
    for (float *map : {made[c].mapX.get(), made[c].mapY.get()}) {
      if (map == nullptr) continue;
      const size_t bytes = size_t(plans[c].width) * size_t(plans[c].height) * sizeof(float);
      for (size_t k = 0; k < bytes; k += piece) pieces.push_back({map + k / sizeof(float), std::min(piece, bytes - k)});
    }
  base::runOrdered<int>(
      int(pieces.size()) + 1, threads, 0,
      [&](int i) {
        if (i == 0)
          image::lensModuleLoaded();
        else
          faultIn(pieces[size_t(i - 1)].at, pieces[size_t(i - 1)].bytes);
        return 0;
      },
      [](int, int &) { return true; });
  base::Status failed = base::Status::success();
  base::runOrdered<base::Status>(
      2, std::min(2, threads), 0,
      [&](int c) {
        try {
          return buildLens(plans[c], std::max(1, threads / 2), made[c], &cameras[c]);
        } catch (const std::bad_alloc &) {
          return base::Status::failure(plans[c].lensName + ": not enough memory for the undistortion maps");
        }
      },
      [&](int, base::Status &s) {
        if (!s && failed) failed = s;
        return true;
      });
  return failed;
}

}  // namespace

base::Status loadLenses(LensSetup *out, int threads) {
  threads = std::max(1, threads);
  LensPlan plans[2];
  const base::Status planned[2] = {planLens(1, &plans[0]), planLens(2, &plans[1])};
  // The first camera's failure is the one told, its maps' too.
  if (!planned[0]) return planned[0];
  if (!planned[1]) plans[1] = LensPlan();
  LensSetup setup;
  try {
    if (const base::Status built = buildLenses(plans, threads, setup.camera); !built) return built;
  } catch (const std::bad_alloc &) {
    const LensPlan &which = plans[0].lens ? plans[0] : plans[1];
    return base::Status::failure(which.lensName + ": not enough memory for the undistortion maps");
  }
  if (!planned[1]) return planned[1];
  *out = std::move(setup);
  return base::Status::success();
}

namespace {

// One pixel from its tap (not an edge tap), into out[0 .. 2].
inline void samplePixel(const LensTap &tap, const unsigned char *__restrict in, unsigned char *__restrict out,
                        size_t stride) {
  // Everything of the tap read before the pixel is written.
  const std::int32_t offset = tap.offset;
  const std::uint32_t w00 = tap.weight[0], w01 = tap.weight[1], w10 = tap.weight[2], w11 = tap.weight[3];
  if (offset < 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const unsigned char *p = in + offset, *q = p + stride;
  const std::uint32_t r = p[0] * w00 + p[3] * w01 + q[0] * w10 + q[3] * w11;
  const std::uint32_t g = p[1] * w00 + p[4] * w01 + q[1] * w10 + q[4] * w11;
  const std::uint32_t b = p[2] * w00 + p[5] * w01 + q[2] * w10 + q[5] * w11;
  out[0] = (unsigned char)((r + (1u << 14)) >> 15);
  out[1] = (unsigned char)((g + (1u << 14)) >> 15);
  out[2] = (unsigned char)((b + (1u << 14)) >> 15);
}

// `count` pixels in a row from their taps (edge taps black, for sampleEdge
// to overwrite), into out from its first pixel.
inline void sampleTaps(const LensTap *__restrict taps, const unsigned char *__restrict in,
                       unsigned char *__restrict out, size_t stride, size_t count) {
  for (size_t i = 0; i < count; ++i) samplePixel(taps[i], in, out + 3 * i, stride);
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
  const size_t stride = size_t(width) * 3;
  const size_t first = size_t(firstRow) * size_t(width), end = size_t(endRow) * size_t(width);
  for (int y = firstRow; y < endRow; ++y)
    for (int tx = 0; tx < u.tilesX; ++tx) {
      const size_t x0 = size_t(tx) * kLensTile, n = std::min<size_t>(size_t(width) - x0, kLensTile);
      const LensTap *taps = tapsOfTile(u, tx, y / kLensTile) + (y % kLensTile) * kLensTile;
      sampleTaps(taps, src, dst + (size_t(y) * size_t(width) + x0) * 3, stride, n);
    }
  // The edge pixels of these rows, their neighbours beyond the photograph black.
  for (auto e = firstEdge(u, first); e != u.edges.end() && size_t(e->pixel) < end; ++e)
    sampleEdge(*e, src, dst, width, height);
  return true;
}

void photographRows(const Undistortion &u, int firstRow, int endRow, int *photoFirst, int *photoEnd) {
  int low = INT_MAX, high = -1;  // tile rows of the photograph
  firstRow = std::max(firstRow, 0), endRow = std::min(endRow, u.height);
  for (int ty = firstRow / kLensTile; ty * kLensTile < endRow; ++ty)
    for (int tx = 0; tx < u.tilesX; ++tx) {
      const LensTileSpan &span = u.tileSources[size_t(ty) * size_t(u.tilesX) + size_t(tx)];
      if (span.x0 > span.x1 || span.y0 > span.y1) continue;  // sees nothing of the photograph
      low = std::min(low, int(span.y0)), high = std::max(high, int(span.y1));
    }
  if (high < 0) {
    *photoFirst = *photoEnd = 0;
    return;
  }
  *photoFirst = low * kLensTile;
  *photoEnd = std::min(u.height, (high + 1) * kLensTile);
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
                      int width, int height, int firstRow, int endRow, UndistortedBlock *block) {
  if (!fits(u, width, height, firstRow, endRow) || lit.tilesX != u.tilesX || lit.tilesY != u.tilesY) return false;
  const size_t stride = size_t(width) * 3;
  const size_t tiles = size_t(u.tilesX) * size_t(u.tilesY);
  // What the block holds: unknown, any tile may hold bytes other than black.
  if (block != nullptr && (block->written.size() != tiles || block->width != width || block->height != height)) {
    block->written.assign(tiles, 1);
    block->width = width, block->height = height;
  }
  for (int ty = firstRow / kLensTile; ty * kLensTile < endRow; ++ty) {
    // The tile row's rows in this call; a tile wholly in them is known black
    // after being cleared.
    const int y0 = std::max(firstRow, ty * kLensTile), y1 = std::min(endRow, (ty + 1) * kLensTile);
    if (y0 >= y1) break;
    const bool wholeTiles = y0 == ty * kLensTile && y1 == std::min(height, (ty + 1) * kLensTile);
    for (int tx = 0; tx < u.tilesX; ++tx) {
      const size_t tile = size_t(ty) * size_t(u.tilesX) + size_t(tx);
      const size_t x0 = size_t(tx) * kLensTile, n = std::min<size_t>(size_t(width) - x0, kLensTile);
      if (lit.count(u.tileSources[tile]) == 0) {
        // Every sample is of black pixels.
        if (block != nullptr && !block->written[tile]) continue;  // black already
        for (int y = y0; y < y1; ++y) std::memset(dst + (size_t(y) * size_t(width) + x0) * 3, 0, 3 * n);
        if (block != nullptr && wholeTiles) block->written[tile] = 0;
        continue;
      }
      const LensTap *taps = tapsOfTile(u, tx, ty);
      for (int y = y0; y < y1; ++y)
        sampleTaps(taps + (y - ty * kLensTile) * kLensTile, src, dst + (size_t(y) * size_t(width) + x0) * 3, stride,
                   n);
      if (block != nullptr) block->written[tile] = 1;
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
  return undistortMaskedRows(u, maskBits, &src, &dst, 1, width, height, firstRow, endRow);
}

namespace {

// undistortMaskedRows for N photographs, their blocks' addresses held apart
// from the bytes written.  The mask's bytes are walked in order, eight at a
// time over the unusable stretches.
template <int N>
void maskedRows(const Undistortion &u, const unsigned char *maskBits, const unsigned char *const *sources,
                unsigned char *const *targets, int firstRow, int endRow) {
  const int width = u.width, height = u.height;
  const unsigned char *src[N];
  unsigned char *dst[N];
  for (int i = 0; i < N; ++i) src[i] = sources[i], dst[i] = targets[i];
  const size_t stride = size_t(width) * 3;
  const size_t first = size_t(firstRow) * size_t(width), end = size_t(endRow) * size_t(width);
  const size_t endByte = (end + 7) / 8;
  // The row of the pixels met (k only grows), and the taps of the tile last met.
  size_t y = size_t(firstRow), rowStart = first;
  size_t tapsFrom = 1, tapsTo = 0;  // the row's pixels tapsFrom .. tapsTo - 1 lie in that tile
  const LensTap *taps = nullptr;
  for (size_t byte = first / 8; byte < endByte;) {
    if (byte + 8 <= endByte) {
      std::uint64_t word;
      std::memcpy(&word, maskBits + byte, sizeof word);
      if (word == 0) {
        byte += 8;
        continue;
      }
    }
    unsigned bits = maskBits[byte];
    const size_t base = byte * 8;
    ++byte;
    while (bits != 0) {
      const int b = __builtin_clz(bits) - 24;  // the first usable pixel left in the byte
      bits &= ~(0x80u >> b);
      const size_t k = base + size_t(b);
      if (k < first || k >= end) continue;
      if (k < tapsFrom || k >= tapsTo) {
        while (k >= rowStart + size_t(width)) rowStart += size_t(width), ++y;
        const size_t x = k - rowStart, tx = x / kLensTile;
        taps = tapsOfTile(u, int(tx), int(y / kLensTile)) + (y % kLensTile) * kLensTile;
        tapsFrom = rowStart + tx * kLensTile;
        tapsTo = std::min(rowStart + size_t(width), tapsFrom + kLensTile);
      }
      const LensTap tap = taps[k - tapsFrom];
      if (tap.offset != kTapEdge) {
        for (int i = 0; i < N; ++i) samplePixel(tap, src[i], dst[i] + 3 * k, stride);
        continue;
      }
      const auto e = firstEdge(u, k);
      if (e == u.edges.end() || size_t(e->pixel) != k) continue;
      for (int i = 0; i < N; ++i) sampleEdge(*e, src[i], dst[i], width, height);
    }
  }
}

}  // namespace

bool undistortMaskedRows(const Undistortion &u, const unsigned char *maskBits, const unsigned char *const *src,
                         unsigned char *const *dst, int count, int width, int height, int firstRow, int endRow) {
  if (!fits(u, width, height, firstRow, endRow) || count < 1) return false;
  // Two at a time, then the one left.
  int i = 0;
  for (; i + 2 <= count; i += 2) maskedRows<2>(u, maskBits, src + i, dst + i, firstRow, endRow);
  if (i < count) maskedRows<1>(u, maskBits, src + i, dst + i, firstRow, endRow);
  return true;
}

}  // namespace stripecode
