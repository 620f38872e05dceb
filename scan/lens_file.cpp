/*
 * Turns the nine numbers of a lens file into a checked geometry::Lens, and a lens back into that
 * text. readOptionalLensFile hands a path that exists to readLensFile, whose checks stop at the
 * first fault and return its reason. lensForPinhole then holds a lens against the calibration's
 * pinhole and drops one that would change nothing. The writer and the reader must keep the same
 * order of values.
 */
#include "scan/lens_file.h"

#include <cmath>

#include <sys/stat.h>

#include "geometry/camera.h"
#include "scan/number_file.h"
#include "base/replace_file.h"
#include "base/strformat.h"

namespace scan {

base::Result<geometry::Lens> readLensFile(const std::string &path) {
  using R = base::Result<geometry::Lens>;
  const base::Result<std::vector<double>> numbers = readNumberFile(path, 9);
  if (!numbers) return R::failure(numbers.reason());
  const std::vector<double> &v = numbers.value;
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(v[i])) return R::failure(base::strformat("value %d is not finite", i + 1));
  // A real lens's coefficients are a few tenths; beyond 100 the file is no lens.
  for (int i = 0; i < 5; ++i)
    if (std::fabs(v[i]) > 100) return R::failure("a distortion coefficient is beyond 100");
  // The upper bound keeps the int conversions below in range, and floor refuses a fraction: 1024.5
  // is not 1024.
  if (!(v[7] >= 1 && v[7] < 1e6 && v[8] >= 1 && v[8] < 1e6) || v[7] != std::floor(v[7]) || v[8] != std::floor(v[8]))
    return R::failure("the size is not 1 .. 999999 pixels");
  // Positions run from 0 to size - 1, so a width of 1024 admits cu up to 1023 and refuses 1024.
  if (!(v[5] >= 0 && v[5] <= v[7] - 1 && v[6] >= 0 && v[6] <= v[8] - 1))
    return R::failure("the principal point is outside the picture");
  geometry::Lens lens;
  lens.k1 = v[0];
  lens.k2 = v[1];
  lens.p1 = v[2];
  lens.p2 = v[3];
  lens.k3 = v[4];
  lens.cu = v[5];
  lens.cv = v[6];
  lens.width = int(v[7]);
  lens.height = int(v[8]);
  return R::of(lens);
}

base::Result<std::optional<geometry::Lens>> readOptionalLensFile(const std::string &path) {
  using R = base::Result<std::optional<geometry::Lens>>;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return R::of(std::nullopt);
  const base::Result<geometry::Lens> lens = readLensFile(path);
  if (!lens) return R::failure(lens.reason());
  return R::of(lens.value);
}

base::Result<std::optional<geometry::Lens>> lensForPinhole(const geometry::Lens &lens, const std::string &lensPath,
                                                           const std::string &calibrationPath, double focalPx,
                                                           int width, int height) {
  using R = base::Result<std::optional<geometry::Lens>>;
  // Sizes are compared before the ideal test, so even a lens without distortion fails when it is
  // for another size.
  if (lens.width != width || lens.height != height)
    return R::failure(base::strformat("%s is for %dx%d photographs, %s for %dx%d", lensPath.c_str(), lens.width,
                                      lens.height, calibrationPath.c_str(), width, height));
  if (geometry::isIdealFor(lens, geometry::centredPinhole(focalPx, width, height))) return R::of(std::nullopt);
  return R::of(lens);
}

std::string lensText(const geometry::Lens &l) {
  // Seventeen digits are enough for a double to read back as the same value.
  return base::strformat("%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n%d %d\n", l.k1, l.k2, l.p1, l.p2, l.k3, l.cu, l.cv,
                         l.width, l.height);
}

base::Status writeLensFile(const std::string &path, const geometry::Lens &lens) {
  return base::replaceFileText(path, lensText(lens));
}

}  // namespace scan
