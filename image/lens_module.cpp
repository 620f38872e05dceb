// The lens module: OpenCV's undistortion maps behind the C interface of
// lens_module.h, loaded only by a program that has a lens to undo.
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
                                  const double pinholeMatrix[9], int width, int height, float *mapX, float *mapY) {
  if (width <= 0 || height <= 0 || mapX == nullptr || mapY == nullptr) return 1;
  runOnCallersThread();
  try {
    const cv::Matx33d K(photoMatrix), P(pinholeMatrix);
    const cv::Mat D(1, 5, CV_64F, const_cast<double *>(coefficients));
    // Straight into the caller's blocks (OpenCV keeps an output of the
    // right size and type where it is), top row first.
    cv::Mat mapU(height, width, CV_32FC1, mapX), mapV(height, width, CV_32FC1, mapY);
    cv::initUndistortRectifyMap(K, D, cv::noArray(), P, cv::Size(width, height), CV_32FC1, mapU, mapV);
    if (mapU.data != reinterpret_cast<uchar *>(mapX) || mapV.data != reinterpret_cast<uchar *>(mapY)) {  // made elsewhere after all
      mapU.copyTo(cv::Mat(height, width, CV_32FC1, mapX));
      mapV.copyTo(cv::Mat(height, width, CV_32FC1, mapY));
    }
  } catch (const cv::Exception &) {
    return 1;
  } catch (const std::bad_alloc &) {
    return 2;
  }
  return 0;
}
