// Undoing the cameras' lenses in the photographs before they are decoded.
// With lens1.txt / lens2.txt (lens_file.h) in the working directory, the
// calibration folder, each photograph of that camera is resampled onto the
// ideal pinhole of the camera's calibration file (same focal length, the
// principal point at the integer half sizes): the stripe-code images are then
// those of that pinhole, the frame the reconstruction works in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/touched_block.h"

namespace stripecode {

// Where one pixel of the undistorted picture is sampled in the photograph:
// `offset` the byte of its bottom-left neighbour in the ImageBuffer (the
// other three at + 3, + 3 * width, + 3 * width + 3) and the bilinear weights
// of the four (bottom-left, bottom-right, top-left, top-right) in 1/32768,
// adding up to 32768; offset kTapBlack: beyond the photograph, black;
// kTapEdge: some of its neighbours lie beyond the photograph (an edge tap).
constexpr std::int32_t kTapBlack = -1, kTapEdge = -2;
struct LensTap {
  std::int32_t offset;
  std::uint16_t weight[4];
};
// A pixel whose neighbours lie partly beyond the photograph (those count as
// black): its index in the picture and its position (column, buffer row).
struct LensEdgeTap {
  std::int32_t pixel = 0;
  float x = 0, y = 0;
};

// The undistorted picture and the photograph are cut into square tiles of
// this many pixels a side (the last ones of a row or column smaller).
constexpr int kLensTile = 16;
// The photograph's tiles that one tile of the undistorted picture samples:
// columns x0 .. x1, rows y0 .. y1 (x0 > x1: none, the tile is all black).
struct LensTileSpan {
  std::int32_t x0 = 1, y0 = 1, x1 = 0, y1 = 0;
};

// One camera's undistortion, built once for the lens's picture size: where
// each pixel looks in the photograph, a tap a pixel made when its tile is
// first sampled, and the pixels at the photograph's edges in increasing order.
struct Undistortion {
  bool active = false;
  int width = 0, height = 0;
  std::string lensName;  // "lens1.txt"
  // Where each pixel of the undistorted picture looks in the photograph, as
  // the lens module gives it (lens_module.h): rows from the picture's top,
  // positions in OpenCV's image frame.  The ImageBuffer pixel (x, y) looks
  // at column mapX[k] and buffer row (height - 1) - mapY[k], k = (height -
  // 1 - y) * width + x (beyond the photograph, or NaN, for nothing).
  base::TouchedArray<float> mapX, mapY;
  // Each tile's taps, kLensTile x kLensTile of them row by row from its
  // bottom-left pixel, in a slot of `tapSlots` that the tile takes when it
  // is first sampled: the slots in use lie together at the block's start, so
  // that only the tiles a run samples are faulted in (a photograph's tiles
  // that see only black need none).
  base::TouchedArray<LensTap> tapSlots;
  std::unique_ptr<std::int32_t[]> tileSlot;        // a tile's slot, written when its taps are made
  std::unique_ptr<std::once_flag[]> tileTapsMade;  // a flag a tile
  std::unique_ptr<std::atomic<std::int32_t>> slotsTaken;
  std::vector<LensEdgeTap> edges;
  int tilesX = 0, tilesY = 0;  // tiles of a row, of a column
  std::vector<LensTileSpan> tileSources;  // row by row from the bottom-left tile
};

struct LensSetup {
  Undistortion camera[2];  // cameras 1 and 2
  bool any() const { return camera[0].active || camera[1].active; }
};

// Reads the lens files of the working directory and builds their maps.  A
// camera without a lens file, or with one of no distortion centred on the
// pinhole's principal point, stays inactive.  Failures, in words for the
// user: "lens1.txt: REASON" (lens_file.h's reasons), "lens1.txt needs
// cam1.txt: not found" / "...: incomplete", "lens1.txt is for WxH
// photographs, cam1.txt for WxH", "lens1.txt: the undistortion module is
// unavailable".  The maps are built on `threads` threads.
base::Status loadLenses(LensSetup *out, int threads = 1);

// Rows firstRow .. endRow - 1 of the ImageBuffer `dst` = the photograph
// `src` undistorted, bilinear, black beyond the photograph (both width x
// height, the maps' size; not the same block).  The weights keep the
// positions far finer than OpenCV's remap, which rounds them to 1/32 pixel
// and so moves the precise crossings (0.036 mm median distance instead of
// 0.026 on the default scan through k1 = -0.25, k2 = 0.1).  False for another
// size.
bool undistortRows(const Undistortion &u, const unsigned char *src, unsigned char *dst, int width, int height,
                   int firstRow, int endRow);

// The photograph's rows that undoing rows firstRow .. endRow - 1 of the
// picture may read (from its tiles' spans): *photoFirst .. *photoEnd - 1,
// both 0 when none.
void photographRows(const Undistortion &u, int firstRow, int endRow, int *photoFirst, int *photoEnd);

// Which tiles (kLensTile) of a photograph hold a pixel that is not black,
// as counts of such tiles summed from the bottom-left one: sums[(ty + 1) *
// (tilesX + 1) + tx + 1] counts the lit tiles of columns 0 .. tx and rows
// 0 .. ty.
struct LitTiles {
  int tilesX = 0, tilesY = 0;
  std::vector<std::uint32_t> sums;
  // How many tiles of the span are lit (0 for an empty span).
  std::uint32_t count(const LensTileSpan &s) const;
};
// The lit tiles of the width x height ImageBuffer `src`.
void findLitTiles(const unsigned char *src, int width, int height, LitTiles *lit);

// Which tiles (kLensTile) of a picture's block may hold other bytes than
// black, from the pictures undone into it before: so that a tile that stays
// black from one photograph to the next is not cleared again.  Empty: not
// known (any may).
struct UndistortedBlock {
  int width = 0, height = 0;           // the pictures' size
  std::vector<unsigned char> written;  // a flag a tile, row by row from the bottom-left tile
  // Forgets what the block holds (its bytes were changed elsewhere).
  void forget() { written.clear(); }
};

// undistortRows for a photograph that is black where `lit` (its own
// findLitTiles) says so: a tile of the undistorted picture that samples no
// lit tile is black without being sampled.  The same picture as
// undistortRows, byte for byte.  With `block`, what dst held before (the
// block's state, updated here): a black tile that was black already is not
// written again.  Calls on the same block at once must take rows of
// different tiles (bands of whole tile rows).
bool undistortLitRows(const Undistortion &u, const LitTiles &lit, const unsigned char *src, unsigned char *dst,
                      int width, int height, int firstRow, int endRow, UndistortedBlock *block = nullptr);

// undistortRows for the pixels of rows firstRow .. endRow - 1 whose bit is
// set in `maskBits` (a BitMatrix store of width x height: bit k = y * width
// + x, in byte k / 8 at position 7 - k % 8) only; the other pixels of dst
// are left as they are.  Those pixels get undistortRows' bytes.
bool undistortMaskedRows(const Undistortion &u, const unsigned char *maskBits, const unsigned char *src,
                         unsigned char *dst, int width, int height, int firstRow, int endRow);
// The same for `count` photographs at once (src[i] into dst[i]), each pixel's
// tap read once for all of them.
bool undistortMaskedRows(const Undistortion &u, const unsigned char *maskBits, const unsigned char *const *src,
                         unsigned char *const *dst, int count, int width, int height, int firstRow, int endRow);

}  // namespace stripecode
