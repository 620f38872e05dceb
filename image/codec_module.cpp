// The codec module: the codec library's decoders and encoders behind the C
// interface of codec_module.h.  Built as a shared module of its own and
// loaded on first need (codecs.cpp), so that programs don't load the codec
// library and its dependencies at start-up.
#include "image/codec_module.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

// The codec library logs every unreadable file on standard error; a missing
// picture is reported (or not) by the callers, so keep it quiet.
void silenceCodecLog() {
  static const bool done = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return true;
  }();
  (void)done;
}

// Copies `height` rows of `width` three-byte pixels from src to dst in the
// opposite row order (src row h - 1 - y to dst row y), exchanging the first
// and third byte of each pixel: the codec's top-row-first blue-green-red and
// the ImageBuffer's bottom-row-first red-green-blue, in either direction.
void flipRowsSwapRedBlue(const unsigned char *src, size_t srcStride, unsigned char *dst, size_t dstStride, int width,
                         int height) {
  for (int y = 0; y < height; ++y) {
    const unsigned char *s = src + static_cast<size_t>(height - 1 - y) * srcStride;
    unsigned char *d = dst + static_cast<size_t>(y) * dstStride;
    for (int x = 0; x < width; ++x) {
      d[3 * x + 0] = s[3 * x + 2];
      d[3 * x + 1] = s[3 * x + 1];
      d[3 * x + 2] = s[3 * x + 0];
    }
  }
}

}  // namespace

extern "C" int stripescanCodecDecode(const char *path, const unsigned char *bytes, size_t size, unsigned char **block,
                                     int *width, int *height) {
  silenceCodecLog();
  // IMREAD_COLOR turns grey, palette, 16-bit and alpha pictures into 8-bit BGR.
  const int flags = cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION;
  cv::Mat bgr;
  try {
    bgr = path ? cv::imread(path, flags) : cv::imdecode(cv::Mat(1, static_cast<int>(size), CV_8UC1,
                                                                const_cast<unsigned char *>(bytes)),
                                                        flags);
  } catch (const cv::Exception &) {
    return 1;
  } catch (const std::bad_alloc &) {
    return 2;
  }
  if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.cols <= 0 || bgr.rows <= 0) return 1;
  const size_t total = static_cast<size_t>(bgr.cols) * static_cast<size_t>(bgr.rows) * 3;
  unsigned char *pixels = static_cast<unsigned char *>(std::malloc(total));
  if (pixels == nullptr) return 2;
  flipRowsSwapRedBlue(bgr.ptr<unsigned char>(0), bgr.step[0], pixels, static_cast<size_t>(bgr.cols) * 3, bgr.cols,
                      bgr.rows);
  *block = pixels;
  *width = bgr.cols;
  *height = bgr.rows;
  return 0;
}

extern "C" int stripescanCodecEncode(const char *extension, const unsigned char *buffer, int height, int width,
                                     unsigned char **encoded, size_t *size) {
  silenceCodecLog();
  if (buffer == nullptr || width <= 0 || height <= 0) return 1;
  try {
    cv::Mat bgr(height, width, CV_8UC3);
    flipRowsSwapRedBlue(buffer, static_cast<size_t>(width) * 3, bgr.ptr<unsigned char>(0), bgr.step[0], width,
                        height);
    std::vector<unsigned char> bytes;
    if (!cv::imencode(extension, bgr, bytes) || bytes.empty()) return 1;
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(bytes.size()));
    if (copy == nullptr) return 2;
    std::memcpy(copy, bytes.data(), bytes.size());
    *encoded = copy;
    *size = bytes.size();
    return 0;
  } catch (const cv::Exception &) {
    return 1;
  } catch (const std::bad_alloc &) {
    return 2;
  }
}
