// The chessboard description beside the calibration photographs (board.txt):
// four numbers, any white space: the inner corners across and down, the
// square size in mm, and the distance in mm from the board's bottom edge
// (the edge it stands on, on the turntable) to the first row of inner
// corners.  The board's own frame, the one every calibration step uses:
// origin at the bottom-left inner corner seen from the printed side, x along
// a row of inner corners (left to right), y up the board (away from the
// bottom edge), z out of the printed side; inner corner (i, j) lies at
// (i * square, j * square, 0).  The square whose corners are inner corners
// (0, 0) and (1, 1) is black; with across + down odd the pattern then has
// only one reading, whichever way up it is photographed.
#pragma once

#include <string>

#include "base/status.h"

namespace scan {

struct BoardDescription {
  int cornersAcross = 9, cornersDown = 6;
  double squareMm = 60;
  double bottomToFirstRowMm = 90;
};

// Reads `path`.  Failure reasons: "not found", "fewer than 4 numbers",
// "value N is not a number", "the corner counts must be whole numbers from 3
// to 50", "across + down must be odd", "the square size must be 1 to 1000
// mm", "the bottom distance must be 0 to 10000 mm".
base::Result<BoardDescription> readBoardFile(const std::string &path);

// "across down square bottom\n", the lengths with 17 significant digits.
std::string boardText(const BoardDescription &b);

// Writes boardText under a temporary name and renames it over `path`.
base::Status writeBoardFile(const std::string &path, const BoardDescription &b);

}  // namespace scan
