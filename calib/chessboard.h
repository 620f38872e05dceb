// Finding the chessboard (board_file.h) in a photograph.
#pragma once

#include <string>
#include <vector>

#include "scan/board_file.h"
#include "calib/frames.h"
#include "base/status.h"

namespace calib {

struct BoardView {
  int width = 0, height = 0;         // the photograph's size
  std::vector<BufferPixel> corners;  // inner corner (i, j) at [j * across + i], sub-pixel
};

// Options of the corner search.
struct BoardSearchOptions {
  int maxSubPixIterations = 100;
  double subPixEpsilonPx = 1e-4;
  double refineBlurPx = 2.0;  // Gaussian sigma of the copy the corners are refined on (at most spacing / 8)
};

// The shorter side a photograph needs for the board's corners to be found in
// it; smaller photographs are refused before the search.
int minimumBoardPhotoSidePx(const scan::BoardDescription &board);

// Finds the board's inner corners in the grey picture `grey` (OpenCV layout,
// row 0 at the top), refines them to sub-pixel and orders them in the
// board's own frame: corner (i, j) at board point (i, j) * square, whatever
// way the board was turned in the picture (the black square at inner corners
// (0, 0)-(1, 1) fixes it).  Corners come back as buffer pixels.  Failure:
// "WxH is too small for the board (at least N pixels a side)", "board not
// found".
base::Result<BoardView> findBoardInGrey(const cv::Mat &grey, const scan::BoardDescription &board,
                                        const BoardSearchOptions &options = {});

// Loads `path` (any picture the image layer reads) and runs findBoardInGrey.
// Failure reasons: "cannot load", those of findBoardInGrey.
base::Result<BoardView> findBoard(const std::string &path, const scan::BoardDescription &board,
                                  const BoardSearchOptions &options = {});

}  // namespace calib
