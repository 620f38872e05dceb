/*
 * Converts a board description to one line of four numbers and back. Reading gets the numbers from
 * readNumberFile and stops at the first failed check, so the caller receives either a description
 * within the limits or a single reason. Writing formats the fields as they are, without those
 * checks.
 */
#include "scan/board_file.h"

#include <cmath>
#include <cstdlib>

#include "scan/number_file.h"
#include "base/replace_file.h"
#include "base/strformat.h"

namespace scan {

base::Result<BoardDescription> readBoardFile(const std::string &path) {
  using R = base::Result<BoardDescription>;
  const base::Result<std::vector<double>> numbers = readNumberFile(path, 4);
  if (!numbers) return R::failure(numbers.reason());
  const std::vector<double> &v = numbers.value;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(v[i])) return R::failure(base::strformat("value %d is not a number", i + 1));
  // Must run before the int conversions below: 9.5 is refused here, where a cast would turn it
  // into 9.
  for (int i = 0; i < 2; ++i)
    if (v[i] != std::floor(v[i]) || v[i] < 3 || v[i] > 50)
      return R::failure("the corner counts must be whole numbers from 3 to 50");
  BoardDescription b;
  b.cornersAcross = int(v[0]);
  b.cornersDown = int(v[1]);
  b.squareMm = v[2];
  b.bottomToFirstRowMm = v[3];
  // 9 and 7 add up to 16 and are refused; 9 and 6 give 15 and pass.
  if ((b.cornersAcross + b.cornersDown) % 2 == 0) return R::failure("across + down must be odd");
  if (!(b.squareMm >= 1 && b.squareMm <= 1000)) return R::failure("the square size must be 1 to 1000 mm");
  if (!(b.bottomToFirstRowMm >= 0 && b.bottomToFirstRowMm <= 10000))
    return R::failure("the bottom distance must be 0 to 10000 mm");
  return R::of(b);
}

std::string boardText(const BoardDescription &b) {
  return base::strformat("%d %d %.17g %.17g\n", b.cornersAcross, b.cornersDown, b.squareMm, b.bottomToFirstRowMm);
}

base::Status writeBoardFile(const std::string &path, const BoardDescription &b) {
  return base::replaceFileText(path, boardText(b));
}

}  // namespace scan
