// The saver of programs whose saveImage writes 24-bit BMP (stripecode).
#include "image/image.h"

bool saveImage(const char *fileName, const unsigned char *buffer, int height, int width) {
  return image::saveAs(image::Format::Bmp, fileName, buffer, height, width);
}

const char *savedImageFormat() { return image::formatName(image::Format::Bmp); }
