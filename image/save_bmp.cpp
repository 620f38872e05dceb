// The saver of programs whose saveImage writes 24-bit BMP (stripecode).
#include "image.h"

bool saveImage(const char *fileName, const unsigned char *buffer, int height, int width) {
  return saveImageAs(ImageFormat::Bmp, fileName, buffer, height, width);
}

const char *savedImageFormat() { return imageFormatName(ImageFormat::Bmp); }
