// The codec library (every format other than the BMP variants of
// bmp_file.h: PNG, JPEG, TIFF, WebP, RLE BMP, ...), kept in a module of its
// own that is loaded on first need: a program that reads and writes only
// plain BMP files never loads it, nor the hundred-odd libraries behind it.
#pragma once

#include <cstddef>
#include <vector>

namespace image {

enum class CodecResult { Done, Failed, NoMemory, Unavailable };

// Decodes the file at `path` (by name), or when path is null the `size`
// encoded bytes at `bytes`, into a new malloc'd ImageBuffer (red, green, blue,
// row 0 the bottom row), pixels as stored (no orientation tag applied).
// Unavailable when the codec module can't be loaded (one line on standard
// error says why, once).
CodecResult codecDecode(const char *path, const unsigned char *bytes, size_t size, unsigned char **block,
                        int *width, int *height);

// Encodes the ImageBuffer in the format of `extension` (".tiff", ".png", ...).
CodecResult codecEncode(const char *extension, const unsigned char *buffer, int height, int width,
                        std::vector<unsigned char> &encoded);

// The undistortion maps of lens_module.h through the lens module, a module
// of its own beside the codec module, loaded on first need too:
// stripescanLensMaps.  Unavailable when the lens module can't be loaded (one
// line on standard error says why, once).
CodecResult lensMaps(const double photoMatrix[9], const double coefficients[5], const double pinholeMatrix[9],
                     int width, int height, float *mapX, float *mapY);

// Loads the lens module if it is not yet (as lensMaps would); whether it is
// there.
bool lensModuleLoaded();

}  // namespace image
