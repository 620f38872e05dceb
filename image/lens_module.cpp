// The lens module: OpenCV's undistortion maps and remap behind the C
// interface of lens_module.h, loaded only by a program that has a lens to
// undo.
#include <cstddef>
#include <new>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/lens_module.h"

namespace {

// OpenCV's parallel loops would start a thread pool of their own beside the
// program's workers, which already keep the machine's threads busy; its
// threads spin while they wait.  Every call runs on its caller's thread.
void runOnCallersThread() {
  static const bool done = [] {
    cv::setNumThreads(1);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int stripescanLensMaps(const double photoMatrix[9], const double coefficients[5],
                                  const double pinholeMatrix[9], int width, int height, short *mapXY,
                                  unsigned short *mapFraction) {
  if (width <= 0 || height <= 0 || mapXY == nullptr || mapFraction == nullptr) return 1;
  runOnCallersThread();
  try {
    const cv::Matx33d K(photoMatrix), P(pinholeMatrix);
    const cv::Mat D(1, 5, CV_64F, const_cast<double *>(coefficients));
    cv::Mat mapU, mapV;
    cv::initUndistortRectifyMap(K, D, cv::noArray(), P, cv::Size(width, height), CV_32FC1, mapU, mapV);
    // The maps are for pictures stored top row first; an ImageBuffer's row y
    // is the picture's row height - 1 - y, at both ends of the map.
    cv::Mat bufferU(height, width, CV_32FC1), bufferV(height, width, CV_32FC1);
    for (int y = 0; y < height; ++y) {
      const float *u = mapU.ptr<float>(height - 1 - y), *v = mapV.ptr<float>(height - 1 - y);
      float *bu = bufferU.ptr<float>(y), *bv = bufferV.ptr<float>(y);
      for (int x = 0; x < width; ++x) {
        bu[x] = u[x];
        bv[x] = float(height - 1) - v[x];
      }
    }
    cv::Mat xy(height, width, CV_16SC2, mapXY), fraction(height, width, CV_16UC1, mapFraction);
    cv::convertMaps(bufferU, bufferV, xy, fraction, CV_16SC2);
    if (xy.data != reinterpret_cast<uchar *>(mapXY) || fraction.data != reinterpret_cast<uchar *>(mapFraction))
      return 1;  // OpenCV reallocated: the caller's blocks were not filled
  } catch (const cv::Exception &) {
    return 1;
  } catch (const std::bad_alloc &) {
    return 2;
  }
  return 0;
}

extern "C" int stripescanLensRemap(const unsigned char *src, unsigned char *dst, int width, int height,
                                   const short *mapXY, const unsigned short *mapFraction, int firstRow,
                                   int endRow) {
  if (width <= 0 || height <= 0 || src == nullptr || dst == nullptr || src == dst || mapXY == nullptr ||
      mapFraction == nullptr || firstRow < 0 || endRow > height || firstRow > endRow)
    return 1;
  if (firstRow == endRow) return 0;
  runOnCallersThread();
  try {
    const int rows = endRow - firstRow;
    const size_t first = size_t(firstRow) * size_t(width);
    const cv::Mat in(height, width, CV_8UC3, const_cast<unsigned char *>(src));
    cv::Mat out(rows, width, CV_8UC3, dst + 3 * first);
    const cv::Mat xy(rows, width, CV_16SC2, const_cast<short *>(mapXY) + 2 * first);
    const cv::Mat fraction(rows, width, CV_16UC1, const_cast<unsigned short *>(mapFraction) + first);
    cv::remap(in, out, xy, fraction, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    if (out.data != dst + 3 * first) return 1;
  } catch (const cv::Exception &) {
    return 1;
  }
  return 0;
}
