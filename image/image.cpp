#include "image.h"

#include "messages.h"
#include "picture_header.h"
#include "regular_file.h"
#include "replace_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

const char *image::formatName(Format format) { return format == Format::Tiff ? "TIFF" : "BMP"; }

static const char *formatExtension(image::Format format) { return format == image::Format::Tiff ? ".tiff" : ".bmp"; }

// Formats one message line and hands it to the console-message sink.
static void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void report(const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (size > 0) {
    std::vector<char> line(static_cast<size_t>(size) + 1);
    std::vsnprintf(line.data(), line.size(), format, args);
    emitMessage(line.data());
  }
  va_end(args);
}

// The codec library logs every unreadable file on standard error; a missing
// picture is reported (or not) by our callers, so keep it quiet.
static void silenceCodecLog() {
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
// A picture passes through here on every load and save: the loop is built
// vectorised (and in an AVX2 variant chosen at run time where the compiler
// can do that), which takes it from ~0.6 to ~0.2 ms a megapixel.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default"), optimize("O3")))
#endif
static void flipRowsSwapRedBlue(const unsigned char *src, size_t srcStride, unsigned char *dst, size_t dstStride,
                                int width, int height) {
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

namespace {

// The size the open file's header declares (false when it can't be told),
// and where an orientation tag other than "as stored" sits (-1: none).
bool declaredSize(int fd, int &width, int &height, long *orientationAt = nullptr, bool *bigEndian = nullptr) {
  unsigned char head[1 << 16];
  ssize_t n;
  do n = ::pread(fd, head, sizeof head, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  bool big = false;
  if (orientationAt) *orientationAt = image::orientationTagOffset(head, static_cast<size_t>(n), &big);
  if (bigEndian) *bigEndian = big;
  return image::pictureSizeFromHeader(head, static_cast<size_t>(n), width, height);
}

bool tooLarge(long long width, long long height) { return width * height > image::kMaxPicturePixels; }

// Decodes the open file, pixels as stored (an orientation tag is not applied).
// orientationAt: the offset of an orientation tag's value, or -1.
cv::Mat decodeOpenFile(int fd, long orientationAt, bool bigEndian) {
  // IMREAD_COLOR turns grey, palette, 16-bit and alpha pictures into 8-bit BGR.
  const int flags = cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION;
  // The codec opens files by name: this one names the very file checked above.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (orientationAt < 0 && ::access(self.c_str(), R_OK) == 0) return cv::imread(self, flags);
  struct stat st;
  if (::fstat(fd, &st) != 0) return cv::Mat();
  std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return cv::Mat();
    got += static_cast<size_t>(n);
  }
  // The TIFF codec turns the pixels by the tag whatever the flags say: the
  // decoded copy is told "as stored" (1) instead.
  if (orientationAt >= 0 && static_cast<size_t>(orientationAt) + 2 <= bytes.size()) {
    bytes[orientationAt] = bigEndian ? 0 : 1;
    bytes[orientationAt + 1] = bigEndian ? 1 : 0;
  }
  return cv::imdecode(bytes, flags);
}

}  // namespace

bool readImageSize(const char *fileName, int &height, int &width) {
  const int fd = base::openRegularFile(fileName);
  if (fd < 0) return false;
  int w = 0, h = 0;
  const bool known = declaredSize(fd, w, h);
  ::close(fd);
  if (known) {
    width = w;
    height = h;
  }
  return known;
}

bool loadImage(const char *fileName, unsigned char *&buffer, int &height, int &width) {
  silenceCodecLog();
  const int fd = base::openRegularFile(fileName);
  if (fd < 0) return false;
  int declaredW = 0, declaredH = 0;
  long orientationAt = -1;
  bool bigEndian = false;
  if (declaredSize(fd, declaredW, declaredH, &orientationAt, &bigEndian) && tooLarge(declaredW, declaredH)) {
    ::close(fd);
    return false;
  }
  cv::Mat bgr;
  try {
    bgr = decodeOpenFile(fd, orientationAt, bigEndian);
  } catch (const cv::Exception &) {
  } catch (const std::bad_alloc &) {
  }
  ::close(fd);
  if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.cols <= 0 || bgr.rows <= 0) return false;
  // A format whose header is not read above is held to the same limit here.
  if (tooLarge(bgr.cols, bgr.rows)) return false;

  const int w = bgr.cols, h = bgr.rows;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  unsigned char *block = static_cast<unsigned char *>(std::malloc(bytes));
  if (block == nullptr) {
    report("Not enough memory to load %s\n", fileName);
    return false;
  }
  flipRowsSwapRedBlue(bgr.ptr<unsigned char>(0), bgr.step[0], block, static_cast<size_t>(w) * 3, w, h);
  std::free(buffer);  // only now that the new picture is complete
  buffer = block;
  height = h;
  width = w;
  return true;
}

// Encodes an ImageBuffer (RGB, bottom row first) in the format of `extension`
// (".bmp", ".tiff", ".png"), which all store the top row first.
static bool encodePicture(const char *extension, const unsigned char *buffer, int height, int width,
                          std::vector<unsigned char> &encoded) {
  if (buffer == nullptr || width <= 0 || height <= 0) return false;
  try {
    cv::Mat bgr(height, width, CV_8UC3);
    flipRowsSwapRedBlue(buffer, static_cast<size_t>(width) * 3, bgr.ptr<unsigned char>(0), bgr.step[0], width,
                        height);
    return cv::imencode(extension, bgr, encoded) && !encoded.empty();
  } catch (const cv::Exception &) {
    return false;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool image::saveAs(Format format, const char *fileName, const unsigned char *buffer, int height, int width) {
  silenceCodecLog();
  const char *const name = formatName(format);
  std::vector<unsigned char> encoded;
  if (!encodePicture(formatExtension(format), buffer, height, width, encoded)) {
    report("Error writing %s file. %s\n", name, fileName);
    return false;
  }
  int error = 0;
  switch (replaceFileContents(fileName, encoded.data(), encoded.size(), &error)) {
    case kReplaced:
      return true;
    case kCannotCreate:
      report("Error creating %s file. %d\n", name, error);
      return false;
    case kCannotWrite:
      break;
  }
  report("Error writing %s file. %s\n", name, fileName);
  return false;
}

bool savePng(const char *fileName, const unsigned char *buffer, int height, int width, std::string *whyNot) {
  silenceCodecLog();
  std::vector<unsigned char> encoded;
  if (!encodePicture(".png", buffer, height, width, encoded)) {
    if (whyNot) *whyNot = "the picture could not be encoded as PNG";
    return false;
  }
  int error = 0;
  const ReplaceStatus status = replaceFileContents(fileName, encoded.data(), encoded.size(), &error);
  if (status != kReplaced && whyNot) {
    *whyNot = std::string(status == kCannotCreate ? "can't create a file beside " : "can't write ") + fileName +
              ": " + std::strerror(error);
  }
  return status == kReplaced;
}
