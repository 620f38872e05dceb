// Fuzz target: the image loader on arbitrary file contents.  The bytes are
// written to a file and loaded into a buffer that already holds a picture;
// a failed load must leave buffer, height and width exactly as they were, a
// successful one must deliver width * height * 3 readable bytes; the same
// for the load in the file's channel order (some rows or all) into a kept block.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "tests/fuzz/fuzz_check.h"
#include "image/image.h"

namespace {

const std::string &inputPath() {
  static const std::string path = [] {
    const char *base = std::getenv("TMPDIR");
    std::string p = std::string(base && *base ? base : "/tmp") + "/fuzz-image-" + std::to_string(::getpid()) + ".img";
    static std::string forExit = p;
    std::atexit([] { ::unlink(forExit.c_str()); });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = inputPath();
  std::FILE *f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);

  // The previous picture: 2 x 1 pixels.
  unsigned char *buffer = static_cast<unsigned char *>(std::malloc(6));
  FUZZ_CHECK(buffer != nullptr);
  for (int i = 0; i < 6; ++i) buffer[i] = static_cast<unsigned char>(40 + i);
  unsigned char *const old = buffer;
  int height = 1, width = 2;

  if (loadImage(path.c_str(), buffer, height, width)) {
    FUZZ_CHECK(buffer != nullptr && buffer != old);
    FUZZ_CHECK(width > 0 && height > 0);
    // Every byte of the new block is readable (ASan checks the extent).
    const size_t bytes = size_t(width) * size_t(height) * 3;
    unsigned sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += buffer[i];
    (void)sum;
  } else {
    FUZZ_CHECK(buffer == old && height == 1 && width == 2);
    for (int i = 0; i < 6; ++i) FUZZ_CHECK(buffer[i] == 40 + i);
  }
  std::free(buffer);

  // The same bytes in the file's channel order, into a kept block of the
  // previous picture's size, all rows or some: a failure leaves the sizes and
  // the order alone.
  size_t capacity = 6;
  buffer = static_cast<unsigned char *>(std::malloc(capacity));
  FUZZ_CHECK(buffer != nullptr);
  height = 1, width = 2;
  image::ChannelOrder order = image::ChannelOrder::BlueFirst;
  // All rows, or a few (from the input's last byte) as the decoder asks for.
  const int last = size > 0 ? data[size - 1] : 0;
  const int rowsFrom = last % 8 - 2, rowsTo = last % 3 != 0 ? rowsFrom + 3 : -1;
  if (image::loadImageRowsInFileOrder(path.c_str(), buffer, capacity, height, width, &order, rowsFrom, rowsTo)) {
    FUZZ_CHECK(buffer != nullptr && width > 0 && height > 0);
    const size_t bytes = size_t(width) * size_t(height) * 3;
    FUZZ_CHECK(capacity >= bytes);
    unsigned sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += buffer[i];
    (void)sum;
  } else {
    FUZZ_CHECK(height == 1 && width == 2 && capacity == 6 && order == image::ChannelOrder::BlueFirst);
  }
  std::free(buffer);
  return 0;
}
