#include "image/bmp_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/replace_file.h"

namespace image {

namespace {

// Assembling the value byte by byte makes it independent of the host's byte order and of the
// alignment of p.
uint32_t le16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char *p) { return le16(p) | (le16(p + 2) << 16); }
void put16(unsigned char *p, uint32_t v) { p[0] = v & 0xff, p[1] = (v >> 8) & 0xff; }
void put32(unsigned char *p, uint32_t v) { put16(p, v & 0xffff), put16(p + 2, v >> 16); }

const size_t kFileHeader = 14, kInfoHeader = 40;
// Rows move between file and buffer through a scratch block of about this
// size, small enough to stay in the processor's cache.
const size_t kChunkBytes = 256 << 10;

// A file row is padded to four bytes.
size_t rowBytes(long long width, int bitsPerPixel) { return static_cast<size_t>((width * bitsPerPixel + 31) / 32 * 4); }

// Swaps the first and third byte of each three-byte pixel while copying, in
// either direction (file blue-green-red, buffer red-green-blue).  Every row
// of every picture passes through here.
void swapRedBluePlain(const unsigned char *__restrict src, unsigned char *__restrict dst, int width) {
  for (int x = 0; x < width; ++x) {
    dst[3 * x + 0] = src[3 * x + 2];
    dst[3 * x + 1] = src[3 * x + 1];
    dst[3 * x + 2] = src[3 * x + 0];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Five pixels a step with one byte shuffle: 16 bytes are loaded and stored,
// the 16th (the next pixel's first byte, copied as it is) is written again by
// the next step, and the last pixels, where 16 bytes would reach past the
// row, go the plain way.
__attribute__((target("ssse3"))) void swapRedBlueShuffle(const unsigned char *__restrict src,
                                                         unsigned char *__restrict dst, int width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int x = 0;
  for (; x + 6 <= width; x += 5)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 3 * x),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 3 * x)), order));
  swapRedBluePlain(src + 3 * x, dst + 3 * x, width - x);
}

void swapRedBlue(const unsigned char *src, unsigned char *dst, int width) {
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle)
    swapRedBlueShuffle(src, dst, width);
  else
    swapRedBluePlain(src, dst, width);
}
#else
void swapRedBlue(const unsigned char *src, unsigned char *dst, int width) { swapRedBluePlain(src, dst, width); }
#endif

void dropFourthByte(const unsigned char *src, unsigned char *dst, int width) {
  for (int x = 0; x < width; ++x) {
    dst[3 * x + 0] = src[4 * x + 2];
    dst[3 * x + 1] = src[4 * x + 1];
    dst[3 * x + 2] = src[4 * x + 0];
  }
}

// palette: 256 entries of red, green, blue.
void throughPalette(const unsigned char *src, unsigned char *dst, int width, int bitsPerPixel,
                    const unsigned char *palette) {
  // Pixels are packed from the high bits down. At 4 bits, pixel 0 is the upper half of byte 0 and
  // pixel 1 the lower half; at 1 bit, pixel 9 is bit 6 of byte 1. An index can't exceed 255, so it
  // stays within the 256 palette entries.
  for (int x = 0; x < width; ++x) {
    unsigned index;
    if (bitsPerPixel == 8)
      index = src[x];
    else if (bitsPerPixel == 4)
      index = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    else
      index = (src[x >> 3] >> (7 - (x & 7))) & 1;
    std::memcpy(dst + 3 * x, palette + 3 * index, 3);
  }
}

// Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
bool readFully(int fd, unsigned char *to, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, to, size, offset);
    // An interrupted call has moved no data, so it is repeated; this test must come before the one
    // that treats a negative count as failure. A short read just advances the position and loops.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n, size -= static_cast<size_t>(n), offset += n;
  }
  return true;
}

}  // namespace

BmpRead readBmp(int fd, const unsigned char *head, size_t headSize, long long maxPixels, unsigned char **block,
                int *width, int *height, unsigned char *reuse, size_t reuseBytes, bool *blueFirst, long long firstRow,
                long long endRow) {
  if (headSize < kFileHeader + kInfoHeader || head[0] != 'B' || head[1] != 'M') return BmpRead::NotHandled;
  const uint32_t infoSize = le32(head + 14);
  const int bits = static_cast<int>(le16(head + 28));
  const uint32_t compression = le32(head + 30), colorsUsed = le32(head + 46);
  const bool palette = bits == 1 || bits == 4 || bits == 8;
  if (infoSize < kInfoHeader || compression != 0 || !(palette || bits == 24 || bits == 32))
    return BmpRead::NotHandled;
  const size_t paletteAt = kFileHeader + infoSize;
  const size_t paletteEntries = palette ? (colorsUsed == 0 ? size_t(1) << bits : colorsUsed) : 0;
  if (paletteEntries > 256 || paletteAt > headSize || paletteEntries * 4 > headSize - paletteAt)
    return BmpRead::NotHandled;

  const long long w = static_cast<int32_t>(le32(head + 18)), signedH = static_cast<int32_t>(le32(head + 22));
  const long long h = signedH < 0 ? -signedH : signedH;
  if (w <= 0 || h <= 0 || w * h > maxPixels) return BmpRead::Failed;
  const bool topDown = signedH < 0;
  const size_t stride = rowBytes(w, bits);
  const off_t dataAt = le32(head + 10);
  struct stat st;
  if (::fstat(fd, &st) != 0 || dataAt > st.st_size ||
      static_cast<unsigned long long>(st.st_size - dataAt) < static_cast<unsigned long long>(stride) * h)
    return BmpRead::Failed;

  unsigned char colors[256 * 3] = {};  // entries past the palette's end are black
  for (size_t i = 0; i < paletteEntries; ++i) {
    const unsigned char *entry = head + paletteAt + 4 * i;  // blue, green, red, unused
    colors[3 * i + 0] = entry[2], colors[3 * i + 1] = entry[1], colors[3 * i + 2] = entry[0];
  }
  const size_t outRow = static_cast<size_t>(w) * 3;
  const size_t total = outRow * static_cast<size_t>(h);
  const bool reused = reuse != nullptr && total <= reuseBytes;
  unsigned char *pixels = reused ? reuse : static_cast<unsigned char *>(std::malloc(total));
  if (pixels == nullptr) return BmpRead::NoMemory;
  auto release = [&] {
    if (!reused) std::free(pixels);
  };
  const auto done = [&](bool inFileOrder) {
    if (blueFirst != nullptr) *blueFirst = inFileOrder;
    *block = pixels;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return BmpRead::Done;
  };
  // A 24-bit picture may stay in the file's byte order; stored bottom row
  // first without padding, its rows are read straight into the block.  The
  // size was checked above; a file cut short meanwhile fails the read.
  const bool fileOrder = blueFirst != nullptr && bits == 24;
  // The rows read: all, or those asked for of a picture kept as stored.
  long long fromRow = 0, toRow = h;
  if (fileOrder && !topDown) {
    fromRow = std::clamp(firstRow, 0LL, h);
    toRow = endRow < 0 ? h : std::clamp(endRow, fromRow, h);
  }
  if (fileOrder && !topDown && stride == outRow) {
    if (!readFully(fd, pixels + static_cast<size_t>(fromRow) * outRow, static_cast<size_t>(toRow - fromRow) * outRow,
                   dataAt + static_cast<off_t>(fromRow) * static_cast<off_t>(stride))) {
      release();
      return BmpRead::Failed;
    }
    return done(true);
  }
  const size_t chunkRows = stride >= kChunkBytes ? 1 : kChunkBytes / stride;
  std::vector<unsigned char> scratch;
  try {
    scratch.resize(chunkRows * stride);
  } catch (const std::bad_alloc &) {
    release();
    return BmpRead::NoMemory;
  }
  for (long long first = fromRow; first < toRow; first += static_cast<long long>(chunkRows)) {
    const long long rows = std::min<long long>(static_cast<long long>(chunkRows), toRow - first);
    if (!readFully(fd, scratch.data(), static_cast<size_t>(rows) * stride, dataAt + static_cast<off_t>(first * stride))) {
      release();
      return BmpRead::Failed;
    }
    for (long long r = 0; r < rows; ++r) {
      const long long fileRow = first + r;
      const long long bufferRow = topDown ? h - 1 - fileRow : fileRow;
      const unsigned char *src = scratch.data() + static_cast<size_t>(r) * stride;
      unsigned char *dst = pixels + static_cast<size_t>(bufferRow) * outRow;
      if (fileOrder)
        std::memcpy(dst, src, outRow);
      else if (bits == 24)
        swapRedBlue(src, dst, static_cast<int>(w));
      else if (bits == 32)
        dropFourthByte(src, dst, static_cast<int>(w));
      else
        throughPalette(src, dst, static_cast<int>(w), bits, colors);
    }
  }
  return done(fileOrder);
}

size_t bmpHeadBytes(const unsigned char *head, size_t size) {
  if (size < kFileHeader + 4 || head[0] != 'B' || head[1] != 'M') return 0;
  return kFileHeader + size_t(le32(head + 14)) + 256 * 4;
}

// Also -1 for a height or width that isn't positive, which writeBmp relies on to refuse such
// pictures. A picture 3 wide and 2 high has rows of 9 bytes padded to 12, so 2 * 12 + 54 = 78.
long long bmpFileSize(int height, int width) {
  if (height <= 0 || width <= 0) return -1;
  const long long size = static_cast<long long>(rowBytes(width, 24)) * height + kFileHeader + kInfoHeader;
  return size > INT32_MAX ? -1 : size;
}

bool writeBmp(base::StagedFile &file, const unsigned char *buffer, int height, int width, bool blueFirst) {
  const long long fileSize = bmpFileSize(height, width);
  if (buffer == nullptr || fileSize < 0) return false;
  unsigned char header[kFileHeader + kInfoHeader] = {'B', 'M'};
  put32(header + 2, static_cast<uint32_t>(fileSize));
  put32(header + 10, kFileHeader + kInfoHeader);  // where the pixels start
  put32(header + 14, kInfoHeader);
  put32(header + 18, static_cast<uint32_t>(width));
  put32(header + 22, static_cast<uint32_t>(height));  // positive: bottom row first
  put16(header + 26, 1);                              // planes
  put16(header + 28, 24);                             // bits a pixel; the rest (no compression...) stays 0
  if (!file.append(header, sizeof header)) return false;

  const size_t stride = rowBytes(width, 24), inRow = static_cast<size_t>(width) * 3;
  if (blueFirst && stride == inRow) return file.append(buffer, inRow * static_cast<size_t>(height)).ok;
  const size_t chunkRows = stride >= kChunkBytes ? 1 : kChunkBytes / stride;
  std::vector<unsigned char> scratch(chunkRows * stride, 0);  // the padding stays zero
  for (int first = 0; first < height; first += static_cast<int>(chunkRows)) {
    const int rows = std::min<int>(static_cast<int>(chunkRows), height - first);
    for (int r = 0; r < rows; ++r) {
      const unsigned char *src = buffer + static_cast<size_t>(first + r) * inRow;
      unsigned char *dst = scratch.data() + static_cast<size_t>(r) * stride;
      if (blueFirst)
        std::memcpy(dst, src, inRow);
      else
        swapRedBlue(src, dst, width);
    }
    if (!file.append(scratch.data(), static_cast<size_t>(rows) * stride)) return false;
  }
  return true;
}

}  // namespace image
