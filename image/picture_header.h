// The size a picture file declares, read from its first bytes without
// decoding anything, so that a decompression bomb is refused before it costs
// memory.
#pragma once

#include <cstddef>

namespace image {

// The largest picture the programs decode: well above the scanner's 12 MP
// photographs, far below what a forged header can declare.
const long long kMaxPicturePixels = 100000000;

// Reads the width and height declared by the header at `bytes` (the file's
// first `size` bytes) for BMP, PNG, JPEG, TIFF, PNM and WebP.  Returns false
// for any other format, a malformed header or one cut before its size.
bool pictureSizeFromHeader(const unsigned char *bytes, size_t size, int &width, int &height);

// Where a TIFF file's first directory, or a JPEG file's Exif block, holds an
// orientation tag other than 1 ("as stored"): the byte offset of its 16-bit
// value within `bytes`, whose byte order the file gives in *bigEndian.
// Returns -1 when there is none (or it lies beyond `size`).
long orientationTagOffset(const unsigned char *bytes, size_t size, bool *bigEndian);

}  // namespace image
