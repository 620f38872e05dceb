#include "stripecode/undistort.h"

#include <cstdlib>
#include <new>

#include <sys/stat.h>

#include "scan/calibration_file.h"
#include "image/codecs.h"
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

base::Status loadLens(int camera, Undistortion *u) {
  using base::strformat;
  const std::string lensName = scan::lensName(camera), camName = scan::calibrationName(camera);
  struct stat info;
  if (::stat(lensName.c_str(), &info) != 0) return base::Status::success();  // no lens: an ideal camera
  const base::Result<geometry::Lens> lens = scan::readLensFile(lensName);
  if (!lens) return base::Status::failure(lensName + ": " + lens.reason());
  scan::CalibrationValues cal;
  const scan::CalibrationRead read = scan::readCalibrationFile(camName, &cal);
  if (read != scan::CalibrationRead::Ok)
    return base::Status::failure(strformat("%s needs %s: %s", lensName.c_str(), camName.c_str(),
                                           read == scan::CalibrationRead::NotFound ? "not found" : "incomplete"));
  const geometry::Lens &l = lens.value;
  if (l.width != cal.width || l.height != cal.height)
    return base::Status::failure(strformat("%s is for %dx%d photographs, %s for %dx%d", lensName.c_str(), l.width,
                                           l.height, camName.c_str(), cal.width, cal.height));
  const geometry::Pinhole pinhole = geometry::centredPinhole(cal.focalPx, cal.width, cal.height);
  // A lens of no distortion centred on the pinhole's principal point (scancalib
  // --lens-model none) leaves every photograph as it is.
  if (geometry::isIdealFor(l, pinhole)) return base::Status::success();
  const geometry::Lens ideal = geometry::idealLens(pinhole);
  double photo[9], ideal9[9];
  cameraMatrix(pinhole.focalPx, l.cu, l.cv, photo);
  cameraMatrix(pinhole.focalPx, ideal.cu, ideal.cv, ideal9);
  const double coefficients[5] = {l.k1, l.k2, l.p1, l.p2, l.k3};
  const size_t pixels = size_t(l.width) * size_t(l.height);
  u->mapXY.assign(2 * pixels, 0);
  u->mapFraction.assign(pixels, 0);
  const image::CodecResult made =
      image::lensMaps(photo, coefficients, ideal9, l.width, l.height, u->mapXY.data(), u->mapFraction.data());
  if (made != image::CodecResult::Done)
    return base::Status::failure(lensName + (made == image::CodecResult::NoMemory
                                                 ? ": not enough memory for the undistortion maps"
                                                 : ": the undistortion module is unavailable"));
  u->active = true;
  u->width = l.width;
  u->height = l.height;
  u->lensName = lensName;
  return base::Status::success();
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
  if (width != u.width || height != u.height) return false;
  return image::lensRemap(src, dst, width, height, u.mapXY.data(), u.mapFraction.data(), firstRow, endRow) ==
         image::CodecResult::Done;
}

}  // namespace stripecode
