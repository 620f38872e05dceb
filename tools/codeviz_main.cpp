// codeviz IN.bmp OUT.png: a stripe-code image as a false-colour PNG (code as
// hue, invalid marks white, no mark black).
#include "codeviz.h"

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: codeviz IN.bmp OUT.png\n");
    return 2;
  }
  const base::Status written = writeCodePicture(argv[1], argv[2]);
  if (!written) {
    std::fprintf(stderr, "codeviz: %s\n", written.reason.c_str());
    return 1;
  }
  return 0;
}
