#include "image/image.h"

#include "image/bmp_file.h"
#include "image/codecs.h"
#include "base/messages.h"
#include "image/picture_header.h"
#include "base/regular_file.h"
#include "base/replace_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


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
    base::emitMessage(line.data());
  }
  va_end(args);
}

namespace {

// The file's first bytes, enough for every header read here (a BMP's
// palette included).
struct FileHead {
  unsigned char bytes[1 << 16];
  size_t size = 0;
};

// Reads the first `want` bytes (fewer at the end of the file) into head.
bool readHeadBytes(int fd, FileHead &head, size_t want) {
  ssize_t n;
  do n = ::pread(fd, head.bytes, want, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  head.size = static_cast<size_t>(n);
  return true;
}

// A BMP's headers and palette take about a kilobyte: its first 4 KiB are
// read, unless its headers say they go on further; every other format gets
// the whole 64 KiB its header readers may look into.
bool readHead(int fd, FileHead &head) {
  const size_t kBmpHead = 4096;
  if (!readHeadBytes(fd, head, kBmpHead)) return false;
  if (head.size < kBmpHead) return true;  // the whole file
  const size_t bmp = image::bmpHeadBytes(head.bytes, head.size);
  if (bmp != 0 && bmp <= kBmpHead) return true;
  return readHeadBytes(fd, head, sizeof head.bytes);
}

bool tooLarge(long long width, long long height) { return width * height > image::kMaxPicturePixels; }

// Decodes the open file through the codec module, pixels as stored (an
// orientation tag is not applied).  orientationAt: the offset of an
// orientation tag's value, or -1.
image::CodecResult decodeOpenFile(int fd, long orientationAt, bool bigEndian, unsigned char **block, int *width,
                                  int *height) {
  // The codec opens files by name: this one names the very file checked above.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (orientationAt < 0 && ::access(self.c_str(), R_OK) == 0)
    return image::codecDecode(self.c_str(), nullptr, 0, block, width, height);
  struct stat st;
  if (::fstat(fd, &st) != 0) return image::CodecResult::Failed;
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc &) {
    return image::CodecResult::NoMemory;
  }
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return image::CodecResult::Failed;
    got += static_cast<size_t>(n);
  }
  // The TIFF codec turns the pixels by the tag whatever the flags say: the
  // decoded copy is told "as stored" (1) instead.
  if (orientationAt >= 0 && static_cast<size_t>(orientationAt) + 2 <= bytes.size()) {
    bytes[orientationAt] = bigEndian ? 0 : 1;
    bytes[orientationAt + 1] = bigEndian ? 1 : 0;
  }
  return image::codecDecode(nullptr, bytes.data(), bytes.size(), block, width, height);
}

}  // namespace

bool readImageSize(const char *fileName, int &height, int &width) {
  const int fd = base::openRegularFile(fileName);
  if (fd < 0) return false;
  int w = 0, h = 0;
  FileHead head;
  const bool known = readHead(fd, head) && image::pictureSizeFromHeader(head.bytes, head.size, w, h);
  ::close(fd);
  if (known) {
    width = w;
    height = h;
  }
  return known;
}

namespace {

// Decodes fileName into a new block, or into `reuse` (reuseBytes) when the
// picture fits there.  Returns the block (null on failure) and its size.
// With `blueFirst` not null, a 24-bit BMP may stay blue first, and then
// only its rows firstRow .. endRow - 1 be read (readBmp).
unsigned char *decodePicture(const char *fileName, unsigned char *reuse, size_t reuseBytes, int &w, int &h,
                             bool *blueFirst = nullptr, long long firstRow = 0, long long endRow = -1) {
  const int fd = base::openRegularFile(fileName);
  if (fd < 0) return nullptr;
  FileHead head;
  if (!readHead(fd, head)) {
    ::close(fd);
    return nullptr;
  }
  int declaredW = 0, declaredH = 0;
  if (image::pictureSizeFromHeader(head.bytes, head.size, declaredW, declaredH) && tooLarge(declaredW, declaredH)) {
    ::close(fd);
    return nullptr;
  }
  unsigned char *block = nullptr;
  bool noMemory = false;
  // Plain BMP files straight into the buffer; everything else through the codec module.
  if (blueFirst != nullptr) *blueFirst = false;
  const image::BmpRead direct = image::readBmp(fd, head.bytes, head.size, image::kMaxPicturePixels, &block, &w, &h,
                                               reuse, reuseBytes, blueFirst, firstRow, endRow);
  if (direct == image::BmpRead::NotHandled) {
    bool bigEndian = false;
    const long orientationAt = image::orientationTagOffset(head.bytes, head.size, &bigEndian);
    const image::CodecResult decoded = decodeOpenFile(fd, orientationAt, bigEndian, &block, &w, &h);
    noMemory = decoded == image::CodecResult::NoMemory;
    // A format whose header is not read above is held to the same limit here.
    if (decoded == image::CodecResult::Done && tooLarge(w, h)) {
      std::free(block);
      block = nullptr;
    }
  } else {
    noMemory = direct == image::BmpRead::NoMemory;
  }
  ::close(fd);
  if (noMemory) report("Not enough memory to load %s\n", fileName);
  if (block != nullptr && block != reuse && reuse != nullptr) {
    // The codec's picture, into the kept block when it fits.
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    if (bytes <= reuseBytes) {
      std::memcpy(reuse, block, bytes);
      std::free(block);
      block = reuse;
    }
  }
  return block;
}

}  // namespace

bool loadImage(const char *fileName, unsigned char *&buffer, int &height, int &width) {
  int w = 0, h = 0;
  unsigned char *block = decodePicture(fileName, nullptr, 0, w, h);
  if (block == nullptr) return false;
  std::free(buffer);  // only now that the new picture is complete
  buffer = block;
  height = h;
  width = w;
  return true;
}

namespace {

bool loadReusing(const char *fileName, unsigned char *&buffer, size_t &capacity, int &height, int &width,
                 bool *blueFirst, long long firstRow = 0, long long endRow = -1) {
  int w = 0, h = 0;
  unsigned char *block = decodePicture(fileName, buffer, capacity, w, h, blueFirst, firstRow, endRow);
  if (block == nullptr) return false;
  if (block != buffer) {
    std::free(buffer);
    buffer = block;
    capacity = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  }
  height = h;
  width = w;
  return true;
}

}  // namespace

bool loadImageReusing(const char *fileName, unsigned char *&buffer, size_t &capacity, int &height, int &width) {
  return loadReusing(fileName, buffer, capacity, height, width, nullptr);
}

bool image::loadImageInFileOrder(const char *fileName, unsigned char *&buffer, size_t &capacity, int &height,
                                 int &width, ChannelOrder *order) {
  return loadImageRowsInFileOrder(fileName, buffer, capacity, height, width, order, 0, -1);
}

bool image::loadImageRowsInFileOrder(const char *fileName, unsigned char *&buffer, size_t &capacity, int &height,
                                     int &width, ChannelOrder *order, int firstRow, int endRow) {
  bool blueFirst = false;
  if (!loadReusing(fileName, buffer, capacity, height, width, &blueFirst, firstRow, endRow)) return false;
  *order = blueFirst ? ChannelOrder::BlueFirst : ChannelOrder::RedFirst;
  return true;
}

void image::exchangeRedBlue(unsigned char *buffer, int height, int width) {
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  for (std::size_t k = 0; k < pixels; ++k) std::swap(buffer[3 * k], buffer[3 * k + 2]);
}

namespace {

// How a save ended, with the system's error number where there is one.
enum class Saved { Done, NotEncoded, NotCreated, NotWritten };

Saved savePicture(image::Format format, const char *fileName, const unsigned char *buffer, int height, int width,
                  int *error, image::ChannelOrder order = image::ChannelOrder::RedFirst) {
  *error = 0;
  const bool blueFirst = order == image::ChannelOrder::BlueFirst;
  if (blueFirst && format != image::Format::Bmp) return Saved::NotEncoded;
  if (format == image::Format::Bmp) {
    // Straight from the buffer, rows in the file's own order.
    if (buffer == nullptr || image::bmpFileSize(height, width) < 0) return Saved::NotEncoded;
    base::StagedFile file;
    if (!file.open(fileName)) {
      *error = file.errorNumber();
      return file.targetRefused() ? Saved::NotWritten : Saved::NotCreated;
    }
    if (!image::writeBmp(file, buffer, height, width, blueFirst) || !base::commitFiles({&file})) {
      *error = file.errorNumber();
      return Saved::NotWritten;
    }
    return Saved::Done;
  }
  std::vector<unsigned char> encoded;
  if (image::codecEncode(formatExtension(format), buffer, height, width, encoded) != image::CodecResult::Done)
    return Saved::NotEncoded;
  switch (replaceFileContents(fileName, encoded.data(), encoded.size(), error)) {
    case kReplaced:
      return Saved::Done;
    case kCannotCreate:
      return Saved::NotCreated;
    case kCannotWrite:
      break;
  }
  return Saved::NotWritten;
}

}  // namespace

bool image::saveAs(Format format, const char *fileName, const unsigned char *buffer, int height, int width) {
  return saveAs(format, fileName, buffer, height, width, ChannelOrder::RedFirst);
}

bool image::saveAs(Format format, const char *fileName, const unsigned char *buffer, int height, int width,
                   ChannelOrder order) {
  const char *const name = formatName(format);
  int error = 0;
  switch (savePicture(format, fileName, buffer, height, width, &error, order)) {
    case Saved::Done:
      return true;
    case Saved::NotCreated:
      report("Error creating %s file. %d\n", name, error);
      return false;
    case Saved::NotEncoded:
    case Saved::NotWritten:
      break;
  }
  report("Error writing %s file. %s\n", name, fileName);
  return false;
}

bool image::saveAs(Format format, const char *fileName, const unsigned char *buffer, int height, int width,
                   std::string *whyNot) {
  int error = 0;
  const Saved saved = savePicture(format, fileName, buffer, height, width, &error);
  if (saved == Saved::NotEncoded) *whyNot = "the picture could not be encoded";
  else if (saved != Saved::Done) *whyNot = error != 0 ? std::strerror(error) : "the file could not be written";
  return saved == Saved::Done;
}

bool savePng(const char *fileName, const unsigned char *buffer, int height, int width, std::string *whyNot) {
  std::vector<unsigned char> encoded;
  if (image::codecEncode(".png", buffer, height, width, encoded) != image::CodecResult::Done) {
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
