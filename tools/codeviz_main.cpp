// codeviz IN.bmp OUT.png: a stripe-code image as a false-colour PNG (code as
// hue, invalid marks white, no mark black).
#include "codeviz.h"

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: codeviz IN.bmp OUT.png\n");
    return 2;
  }
  std::string error;
  if (!writeCodePicture(argv[1], argv[2], error)) {
    std::fprintf(stderr, "codeviz: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
