// False-colour pictures of stripe-code images, for a person to look at.
#pragma once

#include <string>

#include "base/status.h"

namespace tools {

// Colour of one stripe-code pixel (red, green, blue bytes): a decoded mark
// (red 255) gets the hue of its code (code mod 36 times 10 degrees, full
// saturation and value), an invalid mark (0, 255, 255) white, anything else
// black.
void codeColor(const unsigned char codePixel[3], unsigned char rgb[3]);

// Reads the stripe-code image inPath and writes its false-colour picture as a
// PNG to outPath (under a temporary name, then renamed).  Fails, with the
// reason, when the input can't be read or the output written.
base::Status writeCodePicture(const std::string &inPath, const std::string &outPath);

}  // namespace tools
