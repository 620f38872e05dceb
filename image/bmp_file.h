// BMP files read and written directly, without the codec library: a BMP
// stores its rows bottom row first, the ImageBuffer's own order, so a row
// moves between file and buffer in one pass (blue-green-red to red-green-
// blue, or through the palette).
#pragma once

#include <cstddef>

namespace base {
class StagedFile;
}

namespace image {

enum class BmpRead {
  Done,        // the picture is in *block
  NotHandled,  // a BMP variant this reader leaves to the codec library (RLE, bit fields, 16 bits, OS/2 headers)
               // or no BMP at all
  Failed,      // a BMP of a handled variant that can't be decoded: bad size, pixel data cut short
  NoMemory,    // the block could not be allocated
};

// Reads the uncompressed BMP variants -- 24 and 32 bits a pixel (the fourth
// byte dropped), 1, 4 and 8 bits through a palette, rows stored bottom-up or
// top-down (negative height) -- from the open regular file `fd`, whose first
// `headSize` bytes are `head`.  On Done, *block is a new malloc'd
// ImageBuffer (red, green, blue, row 0 the bottom row) of width x height;
// otherwise nothing is allocated and the outputs are untouched.  Pictures of
// more than maxPixels are Failed.  With `reuse` (a block of reuseBytes) a
// picture that fits is read into it instead (*block = reuse), and reuse's
// contents are undefined after a failure.
//
// With `blueFirst` not null, a 24-bit picture is left in the file's own byte
// order (blue, green, red) and *blueFirst set: stored bottom row first with
// rows of whole words, the pixels are read straight into the block without
// any pass over them.  Every other variant arrives red first as above,
// *blueFirst cleared.  Of a picture kept blue first and stored bottom row
// first, only the rows firstRow .. endRow - 1 (clamped to the picture; endRow
// -1: all) are read, the block's other rows are left as they were; the whole
// file is checked as for a whole read.  Every other picture is read whole.
BmpRead readBmp(int fd, const unsigned char *head, size_t headSize, long long maxPixels, unsigned char **block,
                int *width, int *height, unsigned char *reuse = nullptr, size_t reuseBytes = 0,
                bool *blueFirst = nullptr, long long firstRow = 0, long long endRow = -1);

// The bytes of a 24-bit BMP of the ImageBuffer, as the codec library writes
// them (54-byte header, zero resolution fields, rows padded with zeros to
// four bytes), appended to `file`.  False when the picture is too large for
// the format (a file over 2 GiB) or the write failed.
// With blueFirst the buffer's pixels are blue first (a 24-bit BMP's own
// order): its rows go to the file as they are, in one write when they need
// no padding.
bool writeBmp(base::StagedFile &file, const unsigned char *buffer, int height, int width, bool blueFirst = false);

// How many of a file's first bytes readBmp may look at when `head` (size
// bytes of it) starts a BMP: its headers and the largest palette; 0 when it
// is no BMP.
std::size_t bmpHeadBytes(const unsigned char *head, std::size_t size);
// The size in bytes of that BMP file, or -1 when it would exceed 2 GiB.
long long bmpFileSize(int height, int width);

}  // namespace image
