// The C interface of the codec module (libstripescan_codecs.so), looked up
// by name when the module is loaded (codecs.cpp).  Results: 0 done,
// 1 undecodable or unencodable, 2 out of memory.
#pragma once

#include <cstddef>

extern "C" {

// See image::codecDecode.  *block, *width, *height are set only on 0.
int stripescanCodecDecode(const char *path, const unsigned char *bytes, size_t size, unsigned char **block,
                          int *width, int *height);

// Encodes an ImageBuffer; on 0, *encoded is a malloc'd block of *size bytes.
int stripescanCodecEncode(const char *extension, const unsigned char *buffer, int height, int width,
                          unsigned char **encoded, size_t *size);
}
