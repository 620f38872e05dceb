#include "image/picture_header.h"

#include <cstdint>
#include <algorithm>
#include <cstring>

namespace image {

namespace {

uint32_t le16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char *p) { return le16(p) | (le16(p + 2) << 16); }
uint32_t be16(const unsigned char *p) { return (p[0] << 8) | p[1]; }
uint32_t be32(const unsigned char *p) { return (be16(p) << 16) | be16(p + 2); }

bool accept(long long w, long long h, int &width, int &height) {
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool bmpSize(const unsigned char *b, size_t n, int &width, int &height) {
  if (n < 26) return false;
  const uint32_t info = le32(b + 14);
  if (info == 12) return accept(le16(b + 18), le16(b + 20), width, height);  // OS/2 core header
  if (info < 40) return false;
  const int32_t w = static_cast<int32_t>(le32(b + 18)), h = static_cast<int32_t>(le32(b + 22));
  // A negative height is a picture stored top row first.
  return accept(w, h < 0 ? -static_cast<long long>(h) : h, width, height);
}

bool pngSize(const unsigned char *b, size_t n, int &width, int &height) {
  if (n < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  return accept(be32(b + 16), be32(b + 20), width, height);
}

// Walks a JPEG's segments up to its image data: visit(marker, at) for each
// segment that carries a length (at: the offset of its 0xFF; its length is
// checked to be at least 2), past fill bytes and the markers without one.
// visit returns true to stop.  The walk ends at the image data, the end of
// the bytes, or anything that is no segment.
template <typename Visit>
void forEachJpegSegment(const unsigned char *b, size_t n, Visit visit) {
  size_t at = 2;
  while (at + 4 <= n) {
    if (b[at] != 0xFF) return;
    const unsigned char marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return;  // the image data
    const size_t length = be16(b + at + 2);
    if (length < 2 || visit(marker, at)) return;
    at += 2 + length;
  }
}

bool jpegSize(const unsigned char *b, size_t n, int &width, int &height) {
  bool found = false;
  forEachJpegSegment(b, n, [&](unsigned char marker, size_t at) {
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame) return false;
    found = at + 9 <= n && accept(be16(b + at + 7), be16(b + at + 5), width, height);
    return true;
  });
  return found;
}

// Walks the first directory of a TIFF structure (a TIFF file or the inside
// of an Exif block, byte order from its first two bytes): visit(u16, u32, at)
// for each 12-byte entry at `at`, with readers in the structure's byte order;
// visit returns true to stop.  False when the directory runs past the bytes
// before the walk stopped, or the structure is no TIFF.
template <typename Visit>
bool forEachTiffEntry(const unsigned char *b, size_t n, Visit visit) {
  if (n < 8) return false;
  const bool little = b[0] == 'I';
  auto u16 = [=](size_t at) { return little ? le16(b + at) : be16(b + at); };
  auto u32 = [=](size_t at) { return little ? le32(b + at) : be32(b + at); };
  if (u16(2) != 42) return false;
  const size_t ifd = u32(4);
  if (ifd + 2 > n) return false;
  const size_t entries = u16(ifd);
  for (size_t e = 0; e < entries; ++e) {
    const size_t at = ifd + 2 + 12 * e;
    if (at + 12 > n) return false;
    if (visit(u16, u32, at)) return true;
  }
  return true;
}

bool tiffSize(const unsigned char *b, size_t n, int &width, int &height) {
  long long w = 0, h = 0;
  const bool whole = forEachTiffEntry(b, n, [&](auto u16, auto u32, size_t at) {
    const uint32_t tag = u16(at), type = u16(at + 2);
    const long long value = type == 3 ? u16(at + 8) : type == 4 ? u32(at + 8) : -1;
    if (tag == 256) w = value;
    if (tag == 257) h = value;
    return false;
  });
  return whole && accept(w, h, width, height);
}

// The offset of tag 274's value in the TIFF structure at `tiff` (a TIFF file
// or the inside of an Exif block), relative to `tiff`, or -1.
long tiffOrientation(const unsigned char *b, size_t n, bool *bigEndian) {
  if (n < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return -1;
  long found = -1;
  forEachTiffEntry(b, n, [&](auto u16, auto u32, size_t at) {
    if (u16(at) != 274 || u16(at + 2) != 3 || u32(at + 4) != 1) return false;
    *bigEndian = b[0] == 'M';
    found = u16(at + 8) > 1 ? static_cast<long>(at + 8) : -1;
    return true;
  });
  return found;
}

bool pnmSize(const unsigned char *b, size_t n, int &width, int &height) {
  size_t at = 2;
  long long v[2] = {0, 0};
  for (long long &value : v) {
    for (;;) {  // white space and comments
      if (at >= n) return false;
      if (b[at] == '#') {
        while (at < n && b[at] != '\n') ++at;
      } else if (b[at] == ' ' || b[at] == '\t' || b[at] == '\r' || b[at] == '\n') {
        ++at;
      } else {
        break;
      }
    }
    if (b[at] < '0' || b[at] > '9') return false;
    while (at < n && b[at] >= '0' && b[at] <= '9' && value < (1LL << 40)) value = value * 10 + (b[at++] - '0');
    if (at >= n) return false;  // the number may go on beyond the bytes at hand
  }
  return accept(v[0], v[1], width, height);
}

bool webpSize(const unsigned char *b, size_t n, int &width, int &height) {
  if (n < 30) return false;
  if (std::memcmp(b + 12, "VP8X", 4) == 0)
    return accept(1LL + (le32(b + 24) & 0xFFFFFF), 1LL + (le32(b + 27) & 0xFFFFFF), width, height);
  if (std::memcmp(b + 12, "VP8L", 4) == 0) {
    const uint32_t bits = le32(b + 21);
    return accept(1LL + (bits & 0x3FFF), 1LL + ((bits >> 14) & 0x3FFF), width, height);
  }
  if (std::memcmp(b + 12, "VP8 ", 4) == 0) return accept(le16(b + 26) & 0x3FFF, le16(b + 28) & 0x3FFF, width, height);
  return false;
}

}  // namespace

bool pictureSizeFromHeader(const unsigned char *b, size_t n, int &width, int &height) {
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return bmpSize(b, n, width, height);
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return pngSize(b, n, width, height);
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpegSize(b, n, width, height);
  if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0)) return tiffSize(b, n, width, height);
  if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return pnmSize(b, n, width, height);
  if (n >= 16 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
    return webpSize(b, n, width, height);
  return false;
}

long orientationTagOffset(const unsigned char *b, size_t n, bool *bigEndian) {
  if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0))
    return tiffOrientation(b, n, bigEndian);
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return -1;
  // JPEG: the Exif block is an APP1 segment before the image data.
  long found = -1;
  forEachJpegSegment(b, n, [&](unsigned char marker, size_t at) {
    const size_t length = be16(b + at + 2);
    if (marker != 0xE1 || length < 8 || at + 10 > n || std::memcmp(b + at + 4, "Exif\0\0", 6) != 0) return false;
    const size_t tiff = at + 10, end = std::min(n, at + 2 + length);
    const long inside = tiffOrientation(b + tiff, end - tiff, bigEndian);
    found = inside < 0 ? -1 : static_cast<long>(tiff) + inside;
    return true;
  });
  return found;
}

}  // namespace image
