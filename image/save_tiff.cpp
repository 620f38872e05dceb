// The saver of programs whose saveImage writes TIFF (stereomatch).
#include "image/image.h"

bool saveImage(const char *fileName, const unsigned char *buffer, int height, int width) {
  return image::saveAs(image::Format::Tiff, fileName, buffer, height, width);
}

const char *savedImageFormat() { return image::formatName(image::Format::Tiff); }
